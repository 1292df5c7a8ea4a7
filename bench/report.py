#!/usr/bin/env python3
"""The benchmark's data: what bench/run.sh starts, checks and reports.

  report.py prepare WORK SIM ADDRESS CURL LABEL...
      asks the simulator on SIM for its answers and writes WORK/peer/nginx.conf
      (nginx plays them on ADDRESS), the runs' settings, their request plans
      for the bare client, and WORK/jobs for the timer
  report.py check WORK
      compares the requests nginx logged and the bytes strace saw for every
      client with zapline's; fails when any differ
  report.py report WORK ROUNDS LOAD_BEFORE LOAD_AFTER FILESYSTEM
      prints the timer's summary and each target met or missed
  report.py inputs
      prints how many capture device inputs the simulator's SageX must have
"""

import base64
import os
import re
import sys
import urllib.parse
import urllib.request

# What zapline must meet: (name, numerator, denominator, relation, limit).
# A client's time is its median in ms; tune20 less its waits.
TARGETS = [
    ("tuning ch.500: zapline / bare client", "tune500/zapline", "tune500/bare", "<=", 1.10),
    ("watchdog: zapline / bare client", "watchdog/zapline", "watchdog/bare", "<=", 1.3),
    ("pacing overhead: zapline / bare client", "tune20/zapline", "tune20/bare", "<=", 1.5),
    ("tuning ch.500: curl per request / zapline", "tune500/curl-each", "tune500/zapline", ">=", 50),
    ("tuning ch.500: one curl for all URLs / zapline", "tune500/curl-all", "tune500/zapline", ">=", 1),
]
PEAK_RSS_KIB = 4096  # a run's peak resident memory

DEVICE = "Roku1"
# SageX's capture device inputs, each of which the watchdog run asks about:
# a server with a few capture devices, as the targets were set for.
INPUTS = 8
USER, PASSWORD = "sage", "wuxo"
RUNS = {  # channel and the five waits (ms): Home, launch, menu draw, menu scroll, play
    "tune500": (500, (0, 0, 0, 0, 0)),
    "tune20": (20, (10, 10, 10, 10, 10)),
}
CURL_EACH_EVERY = 10  # curl per request on channel 500 takes seconds a run
API = "/sagex/api?command="


def ask(sim, port, target):
    with urllib.request.urlopen(f"http://{sim}:{port}{target}", timeout=10) as answer:
        return answer.read().decode()


def escaped(name):
    return urllib.parse.quote(name, safe="")


def nginx_text(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def prepare(work, sim, address, curl, labels):
    # The simulator's own answers: a Roku with the Philo app and another app
    # in front, and a SageX server whose inputs name their remotes.
    apps = ask(sim, 8060, "/query/apps")
    active = ask(sim, 8060, "/query/active-app")
    philo = re.search(r'<app id="([^"]+)"[^>]*>Philo</app>', apps).group(1)
    listing = ask(sim, 8080, API + "GetConfiguredCaptureDeviceInputs")
    inputs = re.findall(r"<!\[CDATA\[(.*?)\]\]>", listing)
    sage = {API + "GetConfiguredCaptureDeviceInputs": listing}
    matched = []
    for name in inputs:
        for command in ("GetInfraredTunerRemoteName", "GetCaptureDeviceCurrentRecordFile"):
            target = f"{API}{command}&1={escaped(name)}"
            sage[target] = ask(sim, 8080, target)
        remote = re.search(r"<!\[CDATA\[(.*?)\]\]>", sage[f"{API}GetInfraredTunerRemoteName&1={escaped(name)}"])
        if remote and remote.group(1).lower() == DEVICE.lower():
            matched.append(name)
    if not inputs or len(matched) != 1:
        sys.exit(f"the simulator's SageX server has no single input whose remote is {DEVICE}")
    if len(inputs) != INPUTS:
        sys.exit(f"the simulator's SageX server has {len(inputs)} inputs, not {INPUTS} (its --inputs)")

    peer = os.path.join(work, "peer")
    os.makedirs(os.path.join(peer, "logs"), exist_ok=True)
    os.makedirs(os.path.join(peer, "tmp"), exist_ok=True)
    credentials = base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
    sage_map = "\n".join(f"    {nginx_text(t)} {nginx_text(a)};" for t, a in sage.items())
    with open(os.path.join(peer, "nginx.conf"), "w") as conf:
        conf.write(f"""worker_processes 1;
daemon off;
pid {peer}/nginx.pid;
error_log {peer}/logs/error.log;
events {{ worker_connections 256; }}
http {{
  log_format check '$request_method $request_uri $status';
  access_log {peer}/logs/access.log check;
  client_body_temp_path {peer}/tmp/body;
  proxy_temp_path {peer}/tmp/proxy;
  fastcgi_temp_path {peer}/tmp/fastcgi;
  uwsgi_temp_path {peer}/tmp/uwsgi;
  scgi_temp_path {peer}/tmp/scgi;
  server_tokens off;
  default_type text/xml;
  # nginx closes each connection after its answer, so that TIME_WAIT stays
  # on its side: on the clients' side, tens of thousands of them would slow
  # every connect down while the kernel looks for a free port.
  keepalive_timeout 0;
  map_hash_bucket_size 256;
  server {{
    listen {address}:8060;
    location = /query/apps {{ return 200 {nginx_text(apps)}; }}
    location = /query/active-app {{ return 200 {nginx_text(active)}; }}
    location ^~ /launch/ {{ return 202 ""; }}
    location ^~ /keypress/ {{ return 202 ""; }}
    location / {{ return 404; }}
  }}
  map $request_uri $sagex {{
    default "";
{sage_map}
  }}
  server {{
    listen {address}:8080;
    location = /sagex/api {{
      if ($http_authorization != "Basic {credentials}") {{ return 401 "<sageResponse><error>Unauthorized</error></sageResponse>\\n"; }}
      if ($sagex = "") {{ return 404; }}
      return 200 $sagex;
    }}
    location / {{ return 404; }}
  }}
}}
""")

    # The runs' settings and what each asks, step by step, as the bare
    # client's plan; each wait of more than 0 ms is one sleep.
    def settings(waits):
        text = f"[{DEVICE}]\r\nAppID={philo}\r\n"
        if waits:
            names = ("HomeWaitTime", "LaunchWaitTime", "MenuDrawWaitTime", "MenuScrollWaitTime", "PlayWaitTime")
            text += "".join(f"{n}={w}\r\n" for n, w in zip(names, waits))
        return text + f"\r\n[SageX]\r\nUsername={USER}\r\nPassword={PASSWORD}\r\n"

    def roku(method, target):
        return f"req {method} {address} 8060 {target} -"

    def pause(ms):
        return [f"sleep {ms}"] if ms else []

    plans = {}
    for run, (channel, (home, launch, draw, scroll, play)) in RUNS.items():
        plan = [roku("GET", "/query/active-app"), roku("POST", "/keypress/Home"), *pause(home),
                roku("POST", f"/launch/{philo}"), *pause(launch), roku("POST", "/keypress/Up"),
                roku("POST", "/keypress/Right"), roku("POST", "/keypress/Select"), *pause(draw)]
        for _ in range(1, channel):
            plan += [roku("POST", "/keypress/Down"), *pause(scroll)]
        plans[run] = plan + pause(play) + [roku("POST", "/keypress/Select")]
    sagex = [f"req GET {address} 8080 {API}GetConfiguredCaptureDeviceInputs {credentials}"]
    sagex += [f"req GET {address} 8080 {API}GetInfraredTunerRemoteName&1={escaped(n)} {credentials}" for n in inputs]
    sagex += [f"req GET {address} 8080 {API}GetCaptureDeviceCurrentRecordFile&1={escaped(n)} {credentials}"
              for n in matched]
    plans["watchdog"] = sagex + [roku("POST", "/keypress/Home")]
    for run, plan in plans.items():
        with open(os.path.join(work, f"{run}.plan"), "w") as out:
            out.write("\n".join(plan) + "\n")
    for run, waits in (("tune500", RUNS["tune500"][1]), ("watchdog", None), ("tune20", RUNS["tune20"][1])):
        with open(os.path.join(work, f"{run}.ini"), "w", newline="") as out:
            out.write(settings(waits))

    # The timer's jobs. curl speaks HTTP/1.0 as zapline does; nginx closes
    # every connection, so curl too opens one for each request.
    def curl_args(line):
        _, method, host, port, target, creds = line.split(" ")
        userinfo = "" if creds == "-" else f"{USER}:{PASSWORD}@"
        args = ["-s", "-o", "/dev/null", "--http1.0"] + ([] if method == "GET" else ["-X", method])
        return args + [f"http://{userinfo}{host}:{port}{target}"]

    def requests(run):
        return [line for line in plans[run] if line.startswith("req ")]

    jobs = []
    def job(label, commands, every=1):
        jobs.append(f"job\t{label}\t{every}")
        jobs.extend("cmd\t" + "\t".join(command) for command in commands)

    arguments = {"tune500": ["500", address], "watchdog": ["0", address, address], "tune20": ["20", address]}
    for label in labels:
        for run in ("tune500", "watchdog", "tune20"):
            job(f"{run}/{label}", [[os.path.join(work, f"{run}.{label}", "zapline"), DEVICE] + arguments[run]])
    bare = os.path.join(work, "bare_client")
    for run in ("tune500", "watchdog"):
        job(f"{run}/bare", [[bare, os.path.join(work, f"{run}.plan")]])
        job(f"{run}/curl-each", [[curl] + curl_args(r) for r in requests(run)],
            CURL_EACH_EVERY if run == "tune500" else 1)
        every = [curl]
        for n, r in enumerate(requests(run)):
            every += (["--next"] if n else []) + curl_args(r)
        job(f"{run}/curl-all", [every])
    job("tune20/bare", [[bare, os.path.join(work, "tune20.plan")]])
    with open(os.path.join(work, "jobs"), "w") as out:
        out.write("\n".join(jobs) + "\n")


def job_labels(work):
    with open(os.path.join(work, "jobs")) as jobs:
        return [line.split("\t")[1] for line in jobs if line.startswith("job\t")]


def wire(path):
    """Each connection's peer and each send's bytes, from strace's record."""
    events = []
    with open(path) as trace:
        for line in trace:
            connect = re.search(r'connect\(\d+, \{sa_family=AF_INET, sin_port=htons\((\d+)\), '
                                r'sin_addr=inet_addr\("([^"]*)"\)', line)
            send = re.search(r'sendto\(\d+, "([^"]*)"', line)
            if connect:
                events.append(f"connect {connect.group(2)} {connect.group(1)}")
            elif send:
                events.append(f"send {send.group(1)}")
    return events


def read_lines(path):
    with open(path) as f:
        return f.read().splitlines()


def check(work):
    labels = job_labels(work)
    programs = sorted({label.split("/")[1] for label in labels if label.split("/")[1].startswith("zapline")})
    failed = False
    for run in ("tune500", "watchdog", "tune20"):
        expected = sum(1 for line in read_lines(os.path.join(work, f"{run}.plan")) if line.startswith("req "))
        logged = read_lines(os.path.join(work, f"{run}.zapline.log"))
        if len(logged) != expected or any(not line.endswith(" 200") for line in logged):
            print(f"  {run}: zapline made {len(logged)} requests, the plan has {expected}, "
                  "or some were not answered 200", file=sys.stderr)
            failed = True
        for label in labels:
            client = label.split("/")[1]
            if not label.startswith(run + "/") or client == "zapline":
                continue
            if read_lines(os.path.join(work, f"{run}.{client}.log")) == logged:
                print(f"  {run}: {client} sent the same {len(logged)} requests (method and target) as zapline")
            else:
                print(f"  {run}: {client} sent other requests than zapline", file=sys.stderr)
                failed = True
        bare = wire(os.path.join(work, f"{run}.bare.strace"))
        for program in programs:
            if bare and wire(os.path.join(work, f"{run}.{program}.strace")) == bare:
                print(f"  {run}: the bare client sent {program}'s bytes exactly, to the same address and port")
            else:
                print(f"  {run}: the bare client's bytes differ from {program}'s", file=sys.stderr)
                failed = True
    if failed:
        sys.exit("the clients do not send the same requests; nothing timed")


def report(work, rounds, load_before, load_after, filesystem):
    stats = {}
    for line in read_lines(os.path.join(work, "summary")):
        label, runs, median, low, high, rss, bad = line.split("\t")
        stats[label] = {"runs": int(runs), "median": float(median) / 1000, "min": float(low) / 1000,
                        "max": float(high) / 1000, "rss": int(rss), "bad": int(bad)}
    waits = sum(int(line.split()[1]) for line in read_lines(os.path.join(work, "tune20.plan"))
                if line.startswith("sleep "))
    shift = {"tune20": waits}

    def ms(label, field="median"):
        return stats[label][field] - shift.get(label.split("/")[0], 0)

    print(f"\n  {'run':9} {'client':10} {'runs':>4} {'median':>10} {'min':>10} {'max':>10}   (ms)")
    order = ("tune500", "watchdog", "tune20")
    for label in sorted(stats, key=lambda label: order.index(label.split("/")[0])):
        run, client = label.split("/")
        row = f"  {run:9} {client:10} {stats[label]['runs']:4d} {ms(label):10.2f} {ms(label, 'min'):10.2f} " \
              f"{ms(label, 'max'):10.2f}"
        if not client.startswith("zapline"):
            row += f"   zapline/{client} {ms(f'{run}/zapline') / ms(label):6.3f}"
        else:
            row += f"   peak RSS {stats[label]['rss']:5d} KiB"
            if client != "zapline":
                row += f"   {client}/bare {ms(label) / ms(f'{run}/bare'):6.3f}"
        print(row)
    plans = {run: sum(1 for line in read_lines(os.path.join(work, f"{run}.plan")) if line.startswith("req "))
             for run in ("tune500", "watchdog", "tune20")}
    print(f"  tune500: channel 500, waits 0, {plans['tune500']} exchanges; "
          f"watchdog: {INPUTS} inputs, {plans['watchdog']} exchanges;")
    print(f"  tune20: channel 20, waits 10 ms, {plans['tune20']} exchanges, shown less its {waits} ms of waits\n")

    missed = 0

    def verdict(name, value, relation, limit, shown):
        nonlocal missed
        met = value <= limit if relation == "<=" else value >= limit
        missed += not met
        print(f"  {name:52} {shown:12} target {relation} {limit:<8} {'met' if met else 'MISSED'}")

    for name, numerator, denominator, relation, limit in TARGETS:
        ratio = ms(numerator) / ms(denominator)
        verdict(name, ratio, relation, limit, f"{ratio:.3f}")
    peak = max(stats[f"{run}/zapline"]["rss"] for run in ("tune500", "watchdog", "tune20"))
    verdict("peak resident memory of a run (KiB)", peak, "<=", PEAK_RSS_KIB, str(peak))
    print(f"  {len(TARGETS) + 1 - missed} of {len(TARGETS) + 1} targets met")
    for label, row in stats.items():
        if row["bad"]:
            print(f"  {label}: {row['bad']} runs failed")
    print(f"\n  {rounds} rounds; load average before {load_before}, after {load_after} "
          f"({os.cpu_count()} cores); zapline on {filesystem}")
    # A missed target is a finding to read, not a failed run.
    return 0


def main(argv):
    if len(argv) >= 6 and argv[1] == "prepare":
        prepare(argv[2], argv[3], argv[4], argv[5], argv[6:] or ["zapline"])
        return 0
    if len(argv) == 3 and argv[1] == "check":
        check(argv[2])
        return 0
    if len(argv) == 7 and argv[1] == "report":
        return report(*argv[2:])
    if len(argv) == 2 and argv[1] == "inputs":
        print(INPUTS)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
