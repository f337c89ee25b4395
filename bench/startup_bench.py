#!/usr/bin/python3
"""Start-up of the whole program: the time from exec to the panel page's
first script, and the total PSS of the process tree 1.5 s after that, for
vesko-sleep (shared sign-in off, and on with no stored record), a bare
GTK+WebKitGTK window with the same WebKit environment defaults (the floor),
and Chromium's --app window where Chromium is installed. All in one run,
rounds alternating between them; prints medians and the differences and
ratios against the bare window.

The panel page (https://app.vesko.io/app/sleep?standalone=1&sv=1.0.0.9 on
the fake platform) has one inline script first: it takes Date.now() and
posts it to the fake platform, so the clock is the same wall clock that the
exec time is read from. Every program keeps one profile (HOME and XDG
folders) over the run, warmed by one start that is not counted.

Runs inside tests/e2e/sandbox.sh with VESKO_BIN and BARE_WINDOW set; the
`bench-startup` build target does that:

    ninja -C <build> bench-startup
    VESKO_SANDBOX_CACHE=<build>/e2e-certs tests/e2e/sandbox.sh \\
        env VESKO_BIN=<build>/src/vesko-sleep BARE_WINDOW=<build>/bench/bare_window \\
        python3 bench/startup_bench.py [--rounds 7] [--json out.json] [--compare OTHER-BIN]
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from harness import Platform, descendants, in_sandbox, wait_until  # noqa: E402
from shared_record import clear_record  # noqa: E402

PANEL_URL = "https://app.vesko.io/app/sleep?standalone=1&sv=1.0.0.9"
SETTLE_S = 1.5
PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Sleep</title>
<script>
(function () {
  var t = Date.now();
  fetch('/__report', {method: 'POST', keepalive: true, headers: {'Content-Type': 'text/plain'},
                      body: JSON.stringify({href: location.href, top: window === window.top,
                                            data: {kind: 'first-script', t: t}})});
})();
</script>
</head><body><h1>Sleep</h1></body></html>
"""


def memory_kib(pid):
    """PSS and the private (unshared) part of it, from smaps_rollup."""
    pss = private = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                    private += int(line.split()[1])
    except OSError:
        pass
    return pss, private


def cpu_ms(pid):
    """CPU time of every thread of `pid` so far (nanosecond clock of the scheduler)."""
    total = 0
    try:
        for tid in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                    total += int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
    except OSError:
        pass
    return total / 1e6


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


class Variant:
    def __init__(self, name, argv, env, root):
        self.name, self.argv, self.env = name, argv, env
        self.profile = os.path.join(root, name.replace(" ", "-"))
        self.first_ms, self.pss_mib, self.split, self.cpu_ms, self.own_private_mib = [], [], [], [], []

    def environment(self):
        e = dict(os.environ)
        for k in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"):
            e.pop(k, None)
        for d in ("home", "cache", "config", "data", "state"):
            os.makedirs(os.path.join(self.profile, d), exist_ok=True)
        e.update(HOME=os.path.join(self.profile, "home"), XDG_CACHE_HOME=os.path.join(self.profile, "cache"),
                 XDG_CONFIG_HOME=os.path.join(self.profile, "config"),
                 XDG_DATA_HOME=os.path.join(self.profile, "data"),
                 XDG_STATE_HOME=os.path.join(self.profile, "state"))
        e.update(self.env)
        return e


def one_start(platform, variant, counted):
    platform.clear()
    env = variant.environment()
    start = time.time()
    proc = subprocess.Popen(variant.argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        def first():
            for r in platform.reports():
                d = r.get("data") or {}
                if d.get("kind") == "first-script" and r.get("top"):
                    return d["t"] / 1000.0
            if proc.poll() is not None:
                raise RuntimeError("%s ended with %s before the page's first script" % (variant.name, proc.returncode))
            return None
        t_first = wait_until(first, 30, 0.01, "%s: the page's first script" % variant.name)
        # The program's own process only (not WebKit's): less moved by a busy
        # machine than the wall-clock time.
        own_cpu = cpu_ms(proc.pid)
        time.sleep(max(0.0, t_first + SETTLE_S - time.time()))
        tree = [proc.pid] + descendants(proc.pid)
        parts = {}
        for pid in tree:
            parts[comm(pid)] = parts.get(comm(pid), 0) + memory_kib(pid)[0]
        own_private = memory_kib(proc.pid)[1]
        if counted:
            variant.first_ms.append((t_first - start) * 1e3)
            variant.cpu_ms.append(own_cpu)
            variant.own_private_mib.append(own_private / 1024.0)
            variant.pss_mib.append(sum(parts.values()) / 1024.0)
            variant.split.append(parts)
    finally:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait(5)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            pass
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
        time.sleep(0.3)  # let the killed tree's memory go back


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--rounds", type=int, default=7, help="counted starts of each program")
    ap.add_argument("--json", help="write the figures here")
    ap.add_argument("--compare", metavar="BIN", help="another vesko-sleep build (say, the one before a change) "
                    "measured in the same rounds")
    ap.add_argument("--no-chromium", action="store_true", help="leave Chromium out even where it is installed")
    args = ap.parse_args()
    if not in_sandbox():
        sys.exit("startup_bench: run inside tests/e2e/sandbox.sh")
    binary, bare = os.environ.get("VESKO_BIN"), os.environ.get("BARE_WINDOW")
    if not binary or not bare:
        sys.exit("startup_bench: VESKO_BIN and BARE_WINDOW must name the programs")

    platform = Platform()
    platform.reset()
    platform.page("/app/sleep", html=PAGE)
    clear_record()
    root = tempfile.mkdtemp(prefix="startup-bench-", dir=os.environ.get("TMPDIR"))
    variants = [
        Variant("bare window", [bare, PANEL_URL], {}, root),
        Variant("vesko-sleep, sign-in off", [binary], {"VESKO_SHARED_SIGNIN": "0"}, root),
        Variant("vesko-sleep, sign-in on", [binary], {"VESKO_SIGNIN_DIR": os.path.join(root, "signin")}, root),
    ]
    if args.compare:
        variants += [
            Variant("compared, sign-in off", [args.compare], {"VESKO_SHARED_SIGNIN": "0"}, root),
            Variant("compared, sign-in on", [args.compare], {"VESKO_SIGNIN_DIR": os.path.join(root, "signin")}, root),
        ]
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if chromium and not args.no_chromium:
        # Chromium trusts its own store, not the sandbox's CA bundle; it runs
        # as root here, so without its sandbox.
        variants.append(Variant("chromium --app", [chromium, "--app=" + PANEL_URL, "--no-sandbox",
                                                   "--no-first-run", "--no-default-browser-check",
                                                   "--ignore-certificate-errors", "--user-data-dir=" +
                                                   os.path.join(root, "chromium-profile")], {}, root))
    try:
        for v in variants:
            one_start(platform, v, counted=False)
        for _ in range(args.rounds):
            for v in variants:
                one_start(platform, v, counted=True)
    finally:
        shutil.rmtree(root, ignore_errors=True)

    med = statistics.median
    floor_t, floor_m = med(variants[0].first_ms), med(variants[0].pss_mib)
    floor_min, floor_cpu = min(variants[0].first_ms), med(variants[0].cpu_ms)
    floor_private = med(variants[0].own_private_mib)
    print("Start-up: exec to the panel page's first script, and PSS of the process tree %.1f s later" % SETTLE_S)
    print("(%d starts each: median and fastest time, median PSS; differences and ratios against the bare"
          " window of this run)" % args.rounds)
    out = {}
    for v in variants:
        t, fastest, m = med(v.first_ms), min(v.first_ms), med(v.pss_mib)
        print("  %-24s %5.0f ms (%+4.0f ms, %.2fx)  fastest %5.0f ms (%+4.0f ms)   %6.1f MB (%+5.1f MB, %.2fx)"
              % (v.name, t, t - floor_t, t / floor_t, fastest, fastest - floor_min,
                 m * 1.048576, (m - floor_m) * 1.048576, m / floor_m))
        procs = {}
        for parts in v.split:
            for k, kib in parts.items():
                procs.setdefault(k, []).append(kib)
        # PSS shares library pages with every other process that maps them, so
        # it moves with what else runs; the private part does not.
        own_private = med(v.own_private_mib) * 1.048576
        print("      own process: CPU to the first script %.0f ms (%+.0f ms), private memory %.1f MB (%+.1f MB)"
              % (med(v.cpu_ms), med(v.cpu_ms) - floor_cpu, own_private, own_private - floor_private * 1.048576))
        print("      PSS: " + ", ".join("%s %.1f MB" % (k, med(x) * 1024 / 1e6) for k, x in sorted(procs.items())))
        out[v.name] = {"first_script_ms": v.first_ms, "own_cpu_ms": v.cpu_ms, "pss_mib": v.pss_mib,
                       "own_private_mib": v.own_private_mib,
                       "processes_kib": v.split}
    print("  target: vesko-sleep at most 15 ms and 5 MB above the bare window")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(out, f, indent=1)


if __name__ == "__main__":
    main()
