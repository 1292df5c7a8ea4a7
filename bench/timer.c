/* Times jobs side by side: each round runs every job once, the order
 * rotated by one from round to round, so that no job always follows the
 * same one. A job is one process or a sequence of them, started directly
 * (no shell) and timed from the first start to the last exit with
 * CLOCK_MONOTONIC; the peak resident memory comes from wait4.
 *
 * Usage: timer ROUNDS JOBS SAMPLES
 * With ROUNDS 0, runs each job once and times nothing (the requests check).
 * JOBS holds tab-separated lines:
 *   job LABEL EVERY    a job, run in the rounds whose number EVERY divides
 *   cmd ARG0 ARG1 ...  one process of the job above; several run in turn
 * Prints per job: label, runs, median, min and max (microseconds), peak
 * resident memory (KiB) and failed runs; SAMPLES receives every time. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { kMaxJobs = 32, kMaxCommands = 1024 };

struct Job {
  char label[64];
  int every;
  int commands;
  char** argv[kMaxCommands];
  double* samples;
  int runs;
  long peak_kib;
  int failures;
};

static struct Job jobs[kMaxJobs];
static int job_count;

static double Now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

static int Compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static char** Split(char* text) {
  size_t count = 1;
  for (char* p = text; *p; ++p) count += *p == '\t';
  char** argv = calloc(count + 1, sizeof *argv);
  size_t n = 0;
  for (char* field = strtok(text, "\t"); field != NULL; field = strtok(NULL, "\t")) argv[n++] = strdup(field);
  return argv;
}

static void Read(const char* path, int rounds) {
  FILE* file = fopen(path, "r");
  if (file == NULL) {
    perror(path);
    exit(2);
  }
  static char line[1 << 20];
  while (fgets(line, sizeof line, file) != NULL) {
    line[strcspn(line, "\n")] = '\0';
    if (strncmp(line, "job\t", 4) == 0) {
      if (job_count == kMaxJobs) exit(2);
      struct Job* job = &jobs[job_count++];
      char* every = strchr(line + 4, '\t');
      if (every == NULL) exit(2);
      *every++ = '\0';
      snprintf(job->label, sizeof job->label, "%.63s", line + 4);
      job->every = atoi(every) > 0 ? atoi(every) : 1;
      job->samples = calloc((size_t)rounds + 1, sizeof *job->samples);
    } else if (strncmp(line, "cmd\t", 4) == 0 && job_count > 0) {
      struct Job* job = &jobs[job_count - 1];
      if (job->commands == kMaxCommands) exit(2);
      job->argv[job->commands++] = Split(line + 4);
    }
  }
  fclose(file);
}

/* One run of a job; its time in microseconds. */
static double Run(struct Job* job) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const double start = Now();
  for (int c = 0; c < job->commands; ++c) {
    pid_t pid;
    if (posix_spawn(&pid, job->argv[c][0], &actions, NULL, job->argv[c], environ) != 0) {
      ++job->failures;
      continue;
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++job->failures;
    }
    if (usage.ru_maxrss > job->peak_kib) job->peak_kib = usage.ru_maxrss;
  }
  const double spent = Now() - start;
  posix_spawn_file_actions_destroy(&actions);
  return spent;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: timer ROUNDS JOBS SAMPLES\n");
    return 2;
  }
  const int rounds = atoi(argv[1]);
  Read(argv[2], rounds);
  FILE* samples = fopen(argv[3], "w");
  if (samples == NULL || rounds < 0 || job_count == 0) return 2;
  /* One round that is not counted: caches, page cache and the peer warm up. */
  int failures = 0;
  for (int j = 0; j < job_count; ++j) {
    const int before = jobs[j].failures;
    Run(&jobs[j]);
    failures += jobs[j].failures - before;
    jobs[j].failures = before;
  }
  if (rounds == 0) return failures == 0 ? 0 : 1;
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < job_count; ++k) {
      struct Job* job = &jobs[(round + k) % job_count];
      if (round % job->every != 0) continue;
      const double spent = Run(job);
      job->samples[job->runs++] = spent;
      fprintf(samples, "%d\t%s\t%.1f\n", round, job->label, spent);
    }
  }
  fclose(samples);
  for (int j = 0; j < job_count; ++j) {
    struct Job* job = &jobs[j];
    qsort(job->samples, (size_t)job->runs, sizeof *job->samples, Compare);
    const int n = job->runs;
    const double median = n % 2 ? job->samples[n / 2] : (job->samples[n / 2 - 1] + job->samples[n / 2]) / 2;
    printf("%s\t%d\t%.1f\t%.1f\t%.1f\t%ld\t%d\n", job->label, n, median, job->samples[0],
           job->samples[n - 1], job->peak_kib, job->failures);
  }
  return 0;
}
