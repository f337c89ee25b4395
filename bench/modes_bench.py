#!/usr/bin/python3
"""Times `vesko-sleep --vesko-signin-state` against `secret-tool lookup` of
the same credential-store entry, in one run, and prints the ratio.

Both read the shared record from the sandbox's real Secret Service; the runs
alternate, so a busy machine slows both alike. Also checks that the mode maps
neither GTK nor WebKit (LD_DEBUG=files of one run).

Runs inside tests/e2e/sandbox.sh with VESKO_BIN set; the `bench-modes` build
target does that:

    ninja -C <build> bench-modes
    VESKO_SANDBOX_CACHE=<build>/e2e-certs tests/e2e/sandbox.sh \\
        env VESKO_BIN=<build>/src/vesko-sleep python3 bench/modes_bench.py [--runs 100]
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from harness import in_sandbox  # noqa: E402
from shared_record import ATTRS, clear_record, store_record  # noqa: E402

WINDOW_LIBRARIES = ("libgtk-3", "libwebkit2gtk", "libjavascriptcoregtk")


def timed(argv):
    start = time.perf_counter()
    r = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    took = time.perf_counter() - start
    if r.returncode != 0:
        sys.exit("modes_bench: %s ended with %d" % (argv[0], r.returncode))
    return took, r.stdout


def mapped_libraries(argv):
    env = dict(os.environ, LD_DEBUG="files")
    r = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    return sorted({line.split("file=", 1)[1].split()[0] for line in r.stderr.decode().splitlines() if "file=" in line})


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--runs", type=int, default=100, help="runs of each program")
    args = ap.parse_args()
    if not in_sandbox():
        sys.exit("modes_bench: run inside tests/e2e/sandbox.sh")
    binary = os.environ.get("VESKO_BIN")
    if not binary or not os.access(binary, os.X_OK):
        sys.exit("modes_bench: VESKO_BIN names no vesko-sleep binary")

    store_record()
    lookup = ["secret-tool", "lookup"] + ATTRS
    state = [binary, "--vesko-signin-state"]
    try:
        _, line = timed(state)
        if line != b"shared sign-in: signed in\n":
            sys.exit("modes_bench: unexpected state line %r" % line)
        for _ in range(5):  # warm the page cache and the keyring
            timed(lookup)
            timed(state)
        floor, ours = [], []
        for _ in range(args.runs):
            floor.append(timed(lookup)[0])
            ours.append(timed(state)[0])
        libs = mapped_libraries(state)
    finally:
        clear_record()

    ms = lambda xs: statistics.median(xs) * 1e3  # noqa: E731
    q = lambda xs, p: sorted(xs)[int(p * (len(xs) - 1))] * 1e3  # noqa: E731
    print("Command-line state mode against secret-tool, %d runs each (median, 10th-90th percentile)" % args.runs)
    print("  secret-tool lookup                %6.1f ms  (%.1f-%.1f)" % (ms(floor), q(floor, .1), q(floor, .9)))
    print("  vesko-sleep --vesko-signin-state  %6.1f ms  (%.1f-%.1f)" % (ms(ours), q(ours, .1), q(ours, .9)))
    print("  ratio                             %6.2fx  (target: at most 1.5x)" % (ms(ours) / ms(floor)))
    window = [lib for lib in libs if any(w in lib for w in WINDOW_LIBRARIES)]
    print("  libraries mapped: %d; window libraries among them: %s" % (len(libs), ", ".join(window) or "none"))


if __name__ == "__main__":
    main()
