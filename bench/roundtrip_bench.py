#!/usr/bin/python3
"""Times the round trip of a quick command from the page and back:
`tts_available` (its probe cached after the first call) through the real
vesko-sleep's script bridge, against a bare GTK+WebKitGTK window
(bench/bare_webview) whose one reply handler echoes a message of the same
size, in the same sandbox run.

The page's clock is coarse, so each figure is a batch of calls made one after
another (each waits for the answer before the next) divided by its length;
batches of the two programs alternate, and the median batch counts.

Runs inside tests/e2e/sandbox.sh with VESKO_BIN and VESKO_BARE_BIN set; the
`bench-roundtrip` build target does that:

    ninja -C <build> bench-roundtrip
"""

import argparse
import json
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from harness import Platform, Program, clear_standins, in_sandbox  # noqa: E402
from profiling import Profile  # noqa: E402

SHELL_PATH = "/bench/roundtrip-shell"
BARE_PATH = "/bench/roundtrip-bare"

# The text vesko-sleep's page interface posts for this call, for the echo to
# carry the same number of bytes.
ENVELOPE = ('{"key":"0123456789abcdef0123456789abcdef","origin":"https://app.vesko.io",'
            '"cmd":"tts_available","args":{}}')

SHELL_BATCH = r"""
(async function () {
  var shell = window.__VESKO_SHELL__;
  await shell.invoke('tts_available');
  var out = [];
  for (var b = 0; b < %(batches)d; b++) {
    var t0 = performance.now();
    for (var i = 0; i < %(calls)d; i++) await shell.invoke('tts_available');
    out.push((performance.now() - t0) * 1000 / %(calls)d);
  }
  return out;
})()
"""

BARE_BATCH = r"""
(async function () {
  var handler = window.webkit.messageHandlers.bare;
  var message = %(message)s;
  await handler.postMessage(message);
  var out = [];
  for (var b = 0; b < %(batches)d; b++) {
    var t0 = performance.now();
    for (var i = 0; i < %(calls)d; i++) JSON.parse(await handler.postMessage(message));
    out.push((performance.now() - t0) * 1000 / %(calls)d);
  }
  return out;
})()
"""


def batches(platform, path, script, timeout=120):
    rep = platform.run_in_page(script, host="app.vesko.io", path=path, timeout=timeout)
    if not rep.get("ok"):
        raise RuntimeError("the timing script failed on %s: %r" % (path, rep))
    return rep["value"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--calls", type=int, default=300, help="calls a batch (default 300)")
    ap.add_argument("--batches", type=int, default=2, help="batches a round (default 2)")
    ap.add_argument("--rounds", type=int, default=10, help="rounds, alternating the programs (default 10)")
    ap.add_argument("--json", help="also write the figures to this file")
    ap.add_argument("--perf", metavar="FILE", help="record vesko-sleep's profile over its batches with "
                                                  "perf record -g into FILE")
    a = ap.parse_args()
    if not in_sandbox():
        sys.exit("roundtrip_bench: run it inside tests/e2e/sandbox.sh (see the bench-roundtrip target)")
    bare_bin = os.environ.get("VESKO_BARE_BIN")
    if not os.environ.get("VESKO_BIN") or not bare_bin:
        sys.exit("roundtrip_bench: VESKO_BIN and VESKO_BARE_BIN name the two programs")

    platform = Platform()
    platform.reset()
    clear_standins()
    platform.page(SHELL_PATH, script="")
    platform.page(BARE_PATH, script="")
    shell = Program(args=["https://app.vesko.io" + SHELL_PATH], env={"VESKO_SHARED_SIGNIN": "0"})
    bare = Program(args=["https://app.vesko.io" + BARE_PATH], binary=bare_bin)
    shell_us, bare_us = [], []
    try:
        platform.wait_for_load(host="app.vesko.io", path=SHELL_PATH, timeout=60)
        platform.wait_for_load(host="app.vesko.io", path=BARE_PATH, timeout=60)
        params = {"batches": a.batches, "calls": a.calls, "message": json.dumps(ENVELOPE)}
        profile = Profile(a.perf, shell.pid)
        for _ in range(a.rounds):
            shell_us += batches(platform, SHELL_PATH, SHELL_BATCH % params)
            bare_us += batches(platform, BARE_PATH, BARE_BATCH % params)
        profile.stop()
    finally:
        shell.stop()
        bare.stop()

    r = {
        "calls_per_batch": a.calls,
        "batches": len(shell_us),
        "shell_us_median": statistics.median(shell_us),
        "shell_us_min": min(shell_us),
        "bare_us_median": statistics.median(bare_us),
        "bare_us_min": min(bare_us),
    }
    r["ratio_median"] = r["shell_us_median"] / r["bare_us_median"]
    r["ratio_min"] = r["shell_us_min"] / r["bare_us_min"]
    print("Round trip of tts_available (probe cached), %d batches of %d calls each" % (r["batches"], a.calls))
    print("  vesko-sleep          median %7.1f us   best batch %7.1f us" % (r["shell_us_median"], r["shell_us_min"]))
    print("  bare webview echo    median %7.1f us   best batch %7.1f us" % (r["bare_us_median"], r["bare_us_min"]))
    print("  RATIO vesko-sleep / bare: median %.3f, best batches %.3f (target <= 1.15)"
          % (r["ratio_median"], r["ratio_min"]))
    if a.json:
        with open(a.json, "w") as f:
            json.dump(r, f, indent=2)
            f.write("\n")


if __name__ == "__main__":
    main()
