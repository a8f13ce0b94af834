#!/usr/bin/env python3
"""Runs every benchmark of zorvfs beside its floor, interleaved, and prints
the medians and their ratios as a Markdown table.

    run.py BUILD_DIR [--rounds N]

BUILD_DIR holds zorvfs and bench/ built with ZORV_BUILD_BENCH=ON (./dev bench
does all of it). Everything runs on 127.0.0.1; every mount and process this
starts is ended by its id before it returns, also on failure.
"""
import argparse
import json
import os
import platform
import resource
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
QUERY = "sprint+in+openSprints%28%29+and+project+%3D+%27DO%27"
SEARCH = "rest/api/2/search?fields=*all&maxResults=1000&jql=" + QUERY
LISTINGS = 5  # listings counted under callgrind
# Listings whose CPU is summed: /proc counts it in 10 ms ticks, so that 25
# put the figure within 0.4 ms.
CPU_LISTINGS = 25
CACHE_EXPIRY = 1.1  # the tree's entry and attribute timeouts are 1 s
# Jira Cloud's search takes about this long an answer; a sprint that fits
# its one page.
CLOUD_DELAY = 0.3
CLOUD_SMALL = 80


class Session:
    """Processes and mounts started here, ended in reverse order."""

    def __init__(self):
        self.procs, self.mounts = [], []
        self.tmp = tempfile.mkdtemp(prefix="zorvfs-bench-")

    def start(self, argv, env=None, stdout=subprocess.PIPE):
        # Standard error goes to a file, so that a chatty process never blocks on a full pipe.
        with open(os.path.join(self.tmp, "stderr"), "a") as err:
            proc = subprocess.Popen(argv, env=env, stdout=stdout, stderr=err, text=True)
        self.procs.append(proc)
        return proc

    def server(self, build, answer, gzip):
        proc = self.start([f"{build}/bench/static_server", answer] + (["--gzip"] if gzip else []))
        port = int(proc.stdout.readline())
        return f"http://127.0.0.1:{port}/"

    def mount(self, argv, env=None):
        mnt = tempfile.mkdtemp(dir=self.tmp)
        proc = self.start(argv + [mnt], env=env, stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not is_mounted(mnt):
            if proc.poll() is not None or time.monotonic() > deadline:
                with open(os.path.join(self.tmp, "stderr")) as err:
                    raise RuntimeError(f"{argv[0]} did not mount: {err.read()}")
            time.sleep(0.02)
        self.mounts.append(mnt)
        return mnt, proc

    def close(self):
        for mnt in reversed(self.mounts):
            if is_mounted(mnt):
                subprocess.run(["fusermount3", "-u", "-z", mnt], stderr=subprocess.DEVNULL, timeout=10)
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(5)
        subprocess.run(["rm", "-rf", self.tmp])


def is_mounted(path):
    with open("/proc/self/mounts") as mounts:
        return any(line.split()[1] == path for line in mounts)


def timed(argv, **kwargs):
    """Seconds that argv took. Bounded by a watchdog rather than a wait
    timeout: Popen.wait(timeout) polls with growing sleeps, which would
    round every time up to its next poll."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, **kwargs)
    watchdog = threading.Timer(120, proc.kill)
    watchdog.start()
    try:
        code = proc.wait()
    finally:
        watchdog.cancel()
    elapsed = time.perf_counter() - start
    if code != 0:
        raise RuntimeError(f"{argv[0]} failed with status {code}")
    return elapsed


def interleaved(commands, rounds, before=None, with_min=False):
    """Runs each command once per round, in an order that rotates, and
    answers the median seconds of each (and the least, with_min)."""
    times = {name: [] for name in commands}
    names = list(commands)
    for r in range(rounds):
        for name in names[r % len(names):] + names[:r % len(names)]:
            if before:
                before()
            times[name].append(commands[name]())
    medians = {name: statistics.median(t) for name, t in times.items()}
    if with_min:
        return medians, {name: min(t) for name, t in times.items()}
    return medians


def cpu_seconds(pid):
    """User and system CPU of a running process."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def status_kb(pid, field):
    """A size in kB from /proc/PID/status: VmRSS, VmHWM."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field}")


def reset_peak(pid):
    """From now on VmHWM counts from the present resident size."""
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def kept_bytes(answer):
    """The bytes of the six fields the tree keeps per issue, counted here
    with Python's own decoder."""
    with open(answer, encoding="utf-8") as f:
        issues = json.load(f)["issues"]
    total = 0
    for issue in issues:
        fields = issue.get("fields") or {}
        texts = [issue.get("key"), (fields.get("issuetype") or {}).get("name"),
                 (fields.get("project") or {}).get("id"), (fields.get("project") or {}).get("key"),
                 fields.get("summary"), fields.get("description")]
        total += sum(len(t.encode()) for t in texts if t)
    return total, len(issues)


def callgrind_instructions(session, argv, env=None, during=None):
    """Instructions that argv executed, counted by callgrind. For a daemon,
    during(mountpoint) runs while it is mounted and the mount is then ended."""
    out = os.path.join(session.tmp, f"callgrind.{len(session.procs)}")
    vg = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}.out", f"--log-file={out}.log"]
    if during is None:
        timed(vg + argv, stdout=subprocess.DEVNULL)
    else:
        mnt, proc = session.mount(vg + argv, env=env)
        during(mnt)
        subprocess.run(["fusermount3", "-u", mnt], check=True, timeout=60)
        proc.wait(120)
    with open(out + ".log") as log:
        for line in log:
            if "Collected :" in line:
                return int(line.split(":")[1])
    raise RuntimeError(f"no instruction count in {out}.log")


def bench_decode(build, answer, rounds):
    out = subprocess.run([f"{build}/bench/decode_bench", answer, f"--benchmark_repetitions={rounds}",
                          "--benchmark_enable_random_interleaving=true", "--benchmark_format=json"],
                         check=True, capture_output=True, text=True, timeout=600).stdout
    # Each benchmark's median and best repetition, as (seconds, bytes a
    # second), from the repetitions themselves: a single one has no aggregates.
    runs = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") == "iteration":
            runs.setdefault(b["run_name"].split("/")[0], []).append((b["real_time"] / 1e3, b["bytes_per_second"]))
    medians = {name: statistics.median_low(sorted(r)) for name, r in runs.items()}
    best = {name: min(r) for name, r in runs.items()}
    return medians, best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=9)
    args = parser.parse_args()
    build, rounds = os.path.abspath(args.build), args.rounds
    session = Session()
    rows, notes = [], []
    try:
        answer = os.path.join(session.tmp, "answer.json")
        with open(answer, "w") as f:
            subprocess.run([sys.executable, f"{HERE}/gen_search.py", "--issues", "1000", "--seed", "1"], stdout=f, check=True)
        size = os.path.getsize(answer)
        kept, issues = kept_bytes(answer)
        notes.append(f"answer: {issues} issues, {size / 1e6:.1f} MB, {kept / 1e6:.2f} MB in the kept fields")

        # 1. Decoding, in one Google Benchmark binary.
        d, best = bench_decode(build, answer, rounds)
        ours, fresh, reused = d["DecodeSearchAsListed"], d["SimdjsonParse"], d["SimdjsonParseReused"]
        rows.append(("decode 1000 issues, median", f"{ours[0] * 1e3:.2f} ms ({ours[1] / 1e9:.2f} GB/s)",
                     "simdjson parse, new parser", f"{fresh[0] * 1e3:.2f} ms", ours[0] / fresh[0], "≥ 2 GB/s"))
        rows.append(("", "", "simdjson parse, parser reused", f"{reused[0] * 1e3:.2f} ms", ours[0] / reused[0], "(shown)"))
        stream = d["DecodeStreamAsListed"]
        # A compressed answer is decoded as a stream: held to simdjson's own
        # parse of the same bytes in the same run, whatever the machine.
        rows.append(("decode 1000 issues as a stream, median", f"{stream[0] * 1e3:.2f} ms ({stream[1] / 1e9:.2f} GB/s)",
                     "simdjson parse, parser reused", f"{reused[0] * 1e3:.2f} ms", stream[0] / reused[0], "≤ 1.5"))
        # The best repetitions: the steady figure on a busy host.
        ours, stream, reused = best["DecodeSearchAsListed"], best["DecodeStreamAsListed"], best["SimdjsonParseReused"]
        rows.append(("decode 1000 issues, best repetition", f"{ours[0] * 1e3:.2f} ms ({ours[1] / 1e9:.2f} GB/s)",
                     "simdjson parse, parser reused", f"{reused[0] * 1e3:.2f} ms", ours[0] / reused[0], "≥ 2 GB/s"))
        rows.append(("decode 1000 issues as a stream, best repetition",
                     f"{stream[0] * 1e3:.2f} ms ({stream[1] / 1e9:.2f} GB/s)", "simdjson parse, parser reused",
                     f"{reused[0] * 1e3:.2f} ms", stream[0] / reused[0], "≤ 1.5"))

        # 2. Listing, against curl from the same server.
        env = {"PATH": os.environ["PATH"], "JIRA_USER": "bench", "JIRA_PASSWORD": "bench"}
        for gzip in (False, True):
            root = session.server(build, answer, gzip)
            mnt, zorvfs = session.mount([f"{build}/zorvfs"], env=dict(env, JIRA_ROOT=root))
            url = root + SEARCH
            devnull = {"stdout": subprocess.DEVNULL}
            curl_argv = ["curl", "-s", "-o", "/dev/null"] + (["--compressed"] if gzip else []) + [url]
            commands = {
                "ls": lambda: timed(["ls", "-f", f"{mnt}/current_sprint"], **devnull),
                "curl": lambda: timed(curl_argv),
            }
            if not gzip:
                commands["curl|jq"] = lambda: timed(["sh", "-c", f"curl -s '{url}' | jq -r '.issues[].key'"], **devnull)
            timed(["ls", "-f", f"{mnt}/current_sprint"], **devnull)  # warm-up
            m, least = interleaved(commands, rounds, with_min=True)
            label = "compressed" if gzip else "plain"
            curl_name = "curl --compressed" if gzip else "curl -s -o /dev/null"
            # The goals are set against the compressed download, as Jira sends
            # it; the plain one is shown beside it.
            wall_goal, cpu_goal = ("≤ 0.9", "≤ 0.6") if gzip else ("(shown)", "(shown)")
            rows.append((f"ls -f current_sprint ({label}), median", f"{m['ls'] * 1e3:.1f} ms", curl_name,
                         f"{m['curl'] * 1e3:.1f} ms", m["ls"] / m["curl"], wall_goal))
            rows.append((f"ls -f current_sprint ({label}), min/min", f"{least['ls'] * 1e3:.1f} ms", curl_name,
                         f"{least['curl'] * 1e3:.1f} ms", least["ls"] / least["curl"], wall_goal))
            # CPU per listing: the daemon's own, against curl's whole process.
            before = cpu_seconds(zorvfs.pid)
            for _ in range(CPU_LISTINGS):
                commands["ls"]()
            ours = (cpu_seconds(zorvfs.pid) - before) / CPU_LISTINGS
            before = children_cpu()
            for _ in range(CPU_LISTINGS):
                commands["curl"]()
            theirs = (children_cpu() - before) / CPU_LISTINGS
            rows.append((f"CPU per listing ({label})", f"{ours * 1e3:.1f} ms", curl_name, f"{theirs * 1e3:.1f} ms",
                         ours / theirs if theirs else float("nan"), cpu_goal))
            if gzip:
                # What no decoding of this answer can skip, on one thread of
                # the same run: inflating it and indexing it once.
                floor = d["InflateAndIndex"][0]
                rows.append(("CPU per listing (compressed), against its floor", f"{ours * 1e3:.1f} ms",
                             "ISA-L inflate + simdjson stage 1", f"{floor * 1e3:.1f} ms", ours / floor, "≤ 2.0"))
            if gzip:
                # Instructions per listing: the daemon's own (a mount that
                # lists LISTINGS times less one that lists none, so start-up
                # and shutdown cancel out), against curl's whole process.
                def listings(count):
                    return lambda m: [timed(["ls", "-f", f"{m}/current_sprint"], **devnull) for _ in range(count)]
                zenv = dict(env, JIRA_ROOT=root)
                ours = (callgrind_instructions(session, [f"{build}/zorvfs"], zenv, listings(LISTINGS)) -
                        callgrind_instructions(session, [f"{build}/zorvfs"], zenv, listings(0))) / LISTINGS
                theirs = callgrind_instructions(session, curl_argv)
                rows.append((f"instructions per listing ({label}, callgrind)", f"{ours / 1e6:.1f} M", curl_name,
                             f"{theirs / 1e6:.1f} M", ours / theirs, "≤ 1.0"))
                floor_argv = [f"{build}/bench/decode_bench", answer, "--floor"]
                floor = (callgrind_instructions(session, floor_argv + [str(LISTINGS + 1)]) -
                         callgrind_instructions(session, floor_argv + ["1"])) / LISTINGS
                rows.append((f"instructions per listing ({label}), against its floor", f"{ours / 1e6:.1f} M",
                             "ISA-L inflate + simdjson stage 1", f"{floor / 1e6:.1f} M", ours / floor, "≤ 1.5"))
            if not gzip:
                rows.append(("", "", "curl | jq -r '.issues[].key'", f"{m['curl|jq'] * 1e3:.1f} ms",
                             m["ls"] / m["curl|jq"], "< 1"))
            with urllib.request.urlopen(root + "stats") as r:
                stats = json.load(r)
            mine = next((v for k, v in stats.items() if k.startswith("zorvfs")), {})
            notes.append(f"{label} server: zorvfs made {mine.get('requests')} requests over "
                         f"{mine.get('connections')} connection(s)")

        # 3. Serving, against a static libfuse tree of the same shape.
        baseline, _ = session.mount([f"{build}/bench/baseline_fs", answer])
        for walkers in (1, 8):
            commands = {
                "zorvfs": lambda: float(subprocess.run([f"{build}/bench/walker", mnt, str(issues), str(walkers)],
                                                       check=True, capture_output=True, text=True, timeout=120).stdout),
                "baseline": lambda: float(subprocess.run([f"{build}/bench/walker", baseline, str(issues), str(walkers)],
                                                         check=True, capture_output=True, text=True, timeout=120).stdout),
            }
            m = interleaved(commands, rounds, before=lambda: time.sleep(CACHE_EXPIRY))
            rows.append((f"stat + read all, {walkers} walker(s)", f"{m['zorvfs'] * 1e3:.1f} ms", "static libfuse tree",
                         f"{m['baseline'] * 1e3:.1f} ms", m["zorvfs"] / m["baseline"], "≤ 1.1"))

        # 4. Memory of a fresh mount over 50 listings (compressed, as Jira
        # sends it): the peak above the mounted size during one listing, the
        # size 10 s after the last (the kept buffers are given back after 5
        # idle seconds), and that it stays flat.
        root = session.server(build, answer, True)
        mnt, zorvfs = session.mount([f"{build}/zorvfs"], env=dict(env, JIRA_ROOT=root))
        time.sleep(0.5)
        rss = {0: status_kb(zorvfs.pid, "VmRSS")}
        reset_peak(zorvfs.pid)
        subprocess.run(["ls", "-f", f"{mnt}/current_sprint"], check=True, stdout=subprocess.DEVNULL, timeout=120)
        hwm = status_kb(zorvfs.pid, "VmHWM") * 1024
        peak = hwm - rss[0] * 1024
        # Later listings hold the kept buffers, and the records of the listing
        # before until their own replace them.
        reset_peak(zorvfs.pid)
        for n in range(2, 51):
            subprocess.run(["ls", "-f", f"{mnt}/current_sprint"], check=True, stdout=subprocess.DEVNULL, timeout=120)
            if n == 10:
                laterHwm = status_kb(zorvfs.pid, "VmHWM") * 1024
                later = laterHwm - rss[0] * 1024
            if n in (10, 50):
                time.sleep(0.2)
                rss[n] = status_kb(zorvfs.pid, "VmRSS")
        time.sleep(10)
        idle = (status_kb(zorvfs.pid, "VmRSS") - rss[0]) * 1024
        rows.append(("peak RSS during the first listing, whole process", f"{hwm / 1e6:.2f} MB", "JSON size",
                     f"{size / 1e6:.2f} MB", hwm / size, "≤ 2"))
        rows.append(("peak RSS during listings 2–10, whole process", f"{laterHwm / 1e6:.2f} MB", "JSON size",
                     f"{size / 1e6:.2f} MB", laterHwm / size, "≤ 2"))
        rows.append(("peak RSS during the first listing, above the mounted RSS", f"{peak / 1e6:.2f} MB", "JSON size",
                     f"{size / 1e6:.2f} MB", peak / size, "≤ 2"))
        rows.append(("peak RSS during listings 2–10, above the mounted RSS", f"{later / 1e6:.2f} MB", "JSON size",
                     f"{size / 1e6:.2f} MB", later / size, "≤ 2"))
        notes.append(f"mounted RSS before the first listing: {rss[0] / 1e3:.1f} MB")
        rows.append(("RSS 10 s after the last listing, above the mounted RSS", f"{idle / 1e6:.2f} MB", "kept fields",
                     f"{kept / 1e6:.2f} MB", idle / kept, "≤ 2"))
        rows.append(("RSS growth, listings 11–50", f"{(rss[50] - rss[10]) / 1e3:.2f} MB", "RSS after 10",
                     f"{rss[10] / 1e3:.1f} MB", rss[50] / rss[10], "≈ 1"))

        # 5. Jira Cloud, whose search takes a few hundred milliseconds an
        # answer: a large sprint by its keys and then by key, ten bulk
        # fetches at once, against paging page by page where the bulk fetch
        # is refused; a small sprint in its one page.
        def cloud(count, *flags):
            proc = session.start([sys.executable, f"{HERE}/cloud_server.py", answer, "--issues", str(count),
                                  "--delay-ms", str(CLOUD_DELAY * 1e3)] + list(flags))
            root = f"http://127.0.0.1:{int(proc.stdout.readline())}/"
            mnt, _ = session.mount([f"{build}/zorvfs"], env=dict(env, JIRA_ROOT=root))
            # The first listing learns what the server has and the sprint's size.
            timed(["ls", "-f", f"{mnt}/current_sprint"], stdout=subprocess.DEVNULL)
            return root, mnt

        def requests(root):
            with urllib.request.urlopen(root + "stats") as r:
                return json.load(r)["requests"]

        clouds = {"bulk": cloud(issues), "paged": cloud(issues, "--no-bulk"), "small": cloud(CLOUD_SMALL)}
        before = {name: requests(root) for name, (root, _) in clouds.items()}
        m = interleaved({name: (lambda mnt=mnt: timed(["ls", "-f", f"{mnt}/current_sprint"], stdout=subprocess.DEVNULL))
                         for name, (_, mnt) in clouds.items()}, rounds)
        asked = {name: (requests(root) - before[name]) / rounds for name, (root, _) in clouds.items()}
        wait = f"{CLOUD_DELAY * 1e3:.0f} ms"
        rows.append((f"Cloud listing of {issues} issues ({wait} an answer), median",
                     f"{m['bulk'] * 1e3:.0f} ms, {asked['bulk']:.0f} requests", "paging page by page (no bulk fetch)",
                     f"{m['paged'] * 1e3:.0f} ms, {asked['paged']:.0f} requests", m["bulk"] / m["paged"], "≤ 0.3"))
        rows.append((f"Cloud listing of {issues} issues, in round trips", f"{m['bulk'] / CLOUD_DELAY:.2f}",
                     "one answer's wait", wait, m["bulk"] / CLOUD_DELAY, "≈ 2"))
        rows.append((f"Cloud listing of {CLOUD_SMALL} issues, in round trips",
                     f"{m['small'] * 1e3:.0f} ms, {asked['small']:.0f} request(s)", "one answer's wait", wait,
                     m["small"] / CLOUD_DELAY, "≈ 1 (one round trip)"))
    finally:
        session.close()

    print(f"Machine: {platform.node()}, {os.cpu_count()} CPUs, {platform.platform()}, "
          f"{time.strftime('%Y-%m-%d %H:%M')}; medians of {rounds} interleaved runs")
    for note in notes:
        print(f"- {note}")
    print()
    print("| measure | zorvfs | floor | floor's time | ratio | goal |")
    print("|---|---|---|---|---|---|")
    for name, mine, floor, theirs, ratio, goal in rows:
        print(f"| {name} | {mine} | {floor} | {theirs} | {ratio:.2f} | {goal} |")


if __name__ == "__main__":
    main()
