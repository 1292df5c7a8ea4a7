/* The least a run of zapline can cost: the same requests, each on its own
 * connection (connect, send, read to the end of the answer, close), and the
 * same sleeps, with nothing else around them.
 *
 * Usage: bare_client PLAN
 * Each line of PLAN is one step, in order:
 *   req METHOD HOST PORT TARGET CREDENTIALS   (CREDENTIALS: base64 or "-")
 *   sleep MS
 * The request bytes are built as zapline builds them; bench/run.sh checks
 * that they are the same, byte for byte. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kMaxSteps = 4096, kMaxRequest = 2048 };

struct Step {
  unsigned sleep_ms; /* a sleep when length is 0 */
  struct sockaddr_in peer;
  size_t offset; /* of the request in `requests` */
  size_t length;
};

/* The requests one after another, so that the client touches no more
 * memory than they take. */
static struct Step steps[kMaxSteps];
static char* requests;
static size_t requests_size;

static int Fail(const char* what) {
  fprintf(stderr, "bare_client: %s\n", what);
  return 2;
}

/* One exchange; the answer ends where its Content-Length says, or when the
 * peer closes. Returns 0 when the whole answer arrived. */
static int Exchange(const struct Step* step) {
  static char buffer[16384];
  const char* request = requests + step->offset;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, (const struct sockaddr*)&step->peer, sizeof step->peer) != 0 ||
      send(fd, request, step->length, MSG_NOSIGNAL) != (ssize_t)step->length) {
    close(fd);
    return -1;
  }
  size_t have = 0;        /* bytes of the head kept in buffer */
  long long body = -1;    /* body bytes still to come; -1: up to the close */
  int in_head = 1;
  for (;;) {
    const ssize_t count = recv(fd, buffer + have, sizeof buffer - have - 1, 0);
    if (count <= 0) {
      close(fd);
      return (count == 0 && !in_head && body < 0) ? 0 : -1;
    }
    if (!in_head) {
      if (body >= 0 && (body -= count) <= 0) break;
      continue;
    }
    have += (size_t)count;
    buffer[have] = '\0';
    char* end = strstr(buffer, "\r\n\r\n");
    if (end == NULL) {
      if (have + 1 >= sizeof buffer) break;
      continue;
    }
    in_head = 0;
    for (char* line = strstr(buffer, "\r\n"); line != NULL && line < end;
         line = strstr(line + 2, "\r\n")) {
      if (strncasecmp(line + 2, "Content-Length:", 15) == 0) body = atoll(line + 17);
    }
    if (body >= 0 && (body -= (long long)(have - (size_t)(end + 4 - buffer))) <= 0) break;
    have = 0;
  }
  close(fd);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) return Fail("usage: bare_client PLAN");
  FILE* plan = fopen(argv[1], "r");
  if (plan == NULL) return Fail("cannot read the plan");
  char line[kMaxRequest];
  size_t count = 0;
  while (fgets(line, sizeof line, plan) != NULL) {
    if (count == kMaxSteps) return Fail("too many steps");
    struct Step* step = &steps[count];
    char method[16], host[64], port[8], target[1024], credentials[512];
    unsigned ms;
    if (sscanf(line, "sleep %u", &ms) == 1) {
      step->sleep_ms = ms;
    } else if (sscanf(line, "req %15s %63s %7s %1023s %511s", method, host, port, target,
                      credentials) == 5) {
      step->peer.sin_family = AF_INET;
      step->peer.sin_port = htons((unsigned short)atoi(port));
      if (inet_pton(AF_INET, host, &step->peer.sin_addr) != 1) return Fail("host is no IPv4 address");
      char authorization[600] = "";
      if (strcmp(credentials, "-") != 0) {
        snprintf(authorization, sizeof authorization, "Authorization: Basic %s\r\n", credentials);
      }
      const int default_port = strcmp(port, "80") == 0;
      char request[kMaxRequest];
      const int length = snprintf(request, sizeof request,
                                  "%s %s HTTP/1.0\r\nHost: %s%s%s\r\n%sKeep-Alive: 300\r\n"
                                  "Connection: keep-alive\r\n"
                                  "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n\r\n",
                                  method, target, host, default_port ? "" : ":",
                                  default_port ? "" : port, authorization);
      if (length <= 0 || (size_t)length >= sizeof request) return Fail("request too long");
      char* grown = realloc(requests, requests_size + (size_t)length);
      if (grown == NULL) return Fail("out of memory");
      requests = grown;
      memcpy(requests + requests_size, request, (size_t)length);
      step->offset = requests_size;
      step->length = (size_t)length;
      requests_size += (size_t)length;
    } else {
      return Fail("unreadable plan line");
    }
    ++count;
  }
  fclose(plan);

  /* The same sleeping as zapline's: no timer slack added to each wait. */
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  int failures = 0;
  for (size_t i = 0; i < count; ++i) {
    if (steps[i].length == 0) {
      struct timespec wait = {steps[i].sleep_ms / 1000, (long)(steps[i].sleep_ms % 1000) * 1000000L};
      while (nanosleep(&wait, &wait) != 0) {
      }
    } else if (Exchange(&steps[i]) != 0) {
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
