#!/usr/bin/python3
"""Streams one large AppImage package through the real vesko-sleep binary's
Korvel bridge and reports the throughput and the memory of the program and
of its web process, against two floors measured in the same run: the same
page fetching the same body and reading it to the end, and (with
VESKO_BARE_BIN naming bench/bare_webview) a bare webview whose page sends the
body through its one message handler as the bridge does.

The catalogue page (https://app.vesko.io/app/korvel-desktop/) is asked for an
install by a window message; the page script downloads the package from the
fake platform and hands it to the shell in base64 chunks (begin, chunk...,
install). Measured:

  - throughput with the page's clock, from "downloading" to "installed"
    (against the fetch alone and the bare stream, each from just before its
    fetch to its last read), and with the sandbox's clock from the first
    byte (the shell's download file appears) to the "installed" state, and
    for the streaming part alone (to the last chunk on disk);
  - the resident memory of the vesko-sleep process itself: VmRSS before the
    install, its peak while streaming (VmHWM, reset just before the install
    through /proc/<pid>/clear_refs, and VmRSS sampled every few
    milliseconds), and the web process's sampled peak;
  - the size of every chunk the shell wrote (each chunk command opens,
    appends to and closes the download file once), and the CPU time of the
    program and of the web process over the install.

The shell never holds the body whole: its own buffers are a chunk's text, the
reader's document and the write buffer; the rest of its growth is WebKit's in
the same process, which the bare stream shows too (bench/README.md).

Runs inside tests/e2e/sandbox.sh with VESKO_BIN set; the `bench-korvel`
build target does that:

    ninja -C <build> bench-korvel
    VESKO_SANDBOX_CACHE=<build>/e2e-certs tests/e2e/sandbox.sh \\
        env VESKO_BIN=<build>/src/vesko-sleep VESKO_BARE_BIN=<build>/bench/bare_webview \\
        python3 bench/korvel_stream_bench.py [--mib 256] [--json out.json] [--trace out.csv] \\
        [--perf out.data [--perf-web]] [--env NAME=VALUE]
"""

import argparse
import json
import os
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from inotify_watch import CloseWriteWatch  # noqa: E402
from harness import Platform, Program, clear_standins, in_sandbox, wait_until  # noqa: E402
from profiling import Profile  # noqa: E402

KORVEL_URL = "https://app.vesko.io/app/korvel-desktop/"
KORVEL_PATH = urllib.parse.urlsplit(KORVEL_URL).path
PACKAGE_PATH = "/pkg/Bench-1.0.0-x86_64.AppImage"
PACKAGE_NAME = os.path.basename(PACKAGE_PATH)
MIB = 1 << 20
CHUNK = 2 * MIB
FILL = b"vesko-korvel-bench\n"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

# The page passes every reply of the bridge on as a report. Progress replies
# arrive twice a second at most, so the report traffic stays small.
PAGE = r"""<!doctype html>
<html><head><meta charset="utf-8"><title>Korvel</title>
<script>
window.addEventListener('message', function (e) {
  var d = e.data;
  if (!d || d.veskoKorvelReply !== 1) return;
  fetch('/__report', {method: 'POST', keepalive: true, headers: {'Content-Type': 'text/plain'},
                      body: JSON.stringify({href: location.href, top: true,
                                            data: {kind: 'korvel', msg: d, at: performance.now()}})});
});
</script>
<script src="/__harness.js"></script>
</head><body><h1>Korvel</h1></body></html>
"""


def status_kib(pid, field):
    """A "<field>: N kB" line of /proc/<pid>/status, in KiB (None if gone)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except (OSError, TypeError):
        return None
    return None


def cpu_seconds(pid):
    """User plus system time of a process so far (None if gone)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
    except (OSError, TypeError, IndexError, ValueError):
        return None


def web_process(prog):
    for pid in prog.children():
        try:
            with open("/proc/%d/comm" % pid) as f:
                if "WebKitWebProces" in f.read():
                    return pid
        except OSError:
            continue
    return None


class Sampler:
    """Samples the program's VmRSS (and the web process's) and the download
    file's size on a thread."""

    def __init__(self, pid, download, web_pid=None, interval=0.005):
        self.pid, self.download, self.web_pid, self.interval = pid, download, web_pid, interval
        self.trace = []             # (seconds, VmRSS KiB, download bytes, web VmRSS KiB) every 20 ms
        self.peak_rss = 0
        self.web_peak_rss = 0
        self.first_byte_at = None   # the download file exists
        self.streamed_at = None     # the download file has every byte
        self.expected = None
        self.stopping = False
        self.thread = threading.Thread(target=self._run, daemon=True)

    def start(self, expected):
        self.expected = expected
        self.thread.start()

    def _run(self):
        began = last_trace = time.monotonic()
        size = 0
        while not self.stopping:
            rss = status_kib(self.pid, "VmRSS")
            if rss:
                self.peak_rss = max(self.peak_rss, rss)
            web = status_kib(self.web_pid, "VmRSS") if self.web_pid else None
            if web:
                self.web_peak_rss = max(self.web_peak_rss, web)
            if self.streamed_at is None:
                try:
                    size = os.path.getsize(self.download)
                    now = time.monotonic()
                    if self.first_byte_at is None:
                        self.first_byte_at = now
                    if size >= self.expected:
                        self.streamed_at = now
                except OSError:
                    pass
            at = time.monotonic()
            if at - last_trace >= 0.02:
                self.trace.append((round(at - began, 3), rss, size, web))
                last_trace = at
            time.sleep(self.interval)

    def stop(self):
        self.stopping = True
        self.thread.join()


def reset_peak(pid):
    """Sets VmHWM back to the current VmRSS; False where the kernel refuses."""
    try:
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def korvel_replies(platform, with_time=False):
    out = []
    for r in platform.reports():
        d = r.get("data") or {}
        if isinstance(d, dict) and d.get("kind") == "korvel":
            out.append((d["msg"], d.get("at")) if with_time else d["msg"])
    return out


# The floor: the same page fetches the same body with the page's credentials
# and reads it to the end, doing nothing with it. Timed with the page's clock
# from just before the fetch (as the bridge posts "downloading") to the last read.
FETCH_ALONE = r"""
(async function () {
  var started = performance.now();
  var response = await fetch(%s, {credentials: 'include'});
  var headers = performance.now();
  var reader = response.body.getReader();
  var n = 0;
  for (;;) {
    var read = await reader.read();
    if (read.done) break;
    n += read.value.length;
  }
  return {bytes: n, status: response.status, ms: performance.now() - started,
          body_ms: performance.now() - headers};
})()
"""


# A bound on what the page's fetch plus the message transport cost, without
# vesko-sleep: the bare webview (bench/bare_webview --length) on the same page
# fetches the same body and sends it on as the Korvel bridge does (pieces
# gathered to 2 MiB, joined, toBase64, one message of a chunk call's text
# each, waited for before the next read), each message answered with its
# length.
BARE_STREAM = r"""
(async function () {
  var handler = window.webkit.messageHandlers.bare;
  var head = '{"key":"0123456789abcdef0123456789abcdef","origin":"https://app.vesko.io",' +
             '"cmd":"vesko_korvel_chunk","args":{"data":"';
  var started = performance.now();
  var response = await fetch(%(url)s, {credentials: 'include'});
  var reader = response.body.getReader();
  var buffer = [], buffered = 0, received = 0, messages = 0;
  async function send(bytes) {
    var n = await handler.postMessage(head + bytes.toBase64() + '"}}');
    if (typeof n !== 'number') throw new Error('the bare window answered ' + n);
    messages++;
  }
  async function flush() {
    if (buffered === 0) return;
    var bytes = buffer[0];
    if (buffer.length > 1) {
      bytes = new Uint8Array(buffered);
      var at = 0;
      for (var i = 0; i < buffer.length; i++) { bytes.set(buffer[i], at); at += buffer[i].length; }
    }
    buffer = []; buffered = 0;
    var off = 0;
    while (bytes.length - off >= 2 * %(chunk)d) { await send(bytes.subarray(off, off + %(chunk)d)); off += %(chunk)d; }
    await send(off === 0 ? bytes : bytes.subarray(off));
  }
  for (;;) {
    var read = await reader.read();
    if (read.done) { await flush(); break; }
    buffer.push(read.value); buffered += read.value.length; received += read.value.length;
    if (buffered >= %(chunk)d) await flush();
  }
  return {ms: performance.now() - started, bytes: received, messages: messages};
})()
"""


def bare_stream(platform, size, timeout, bare_bin):
    """The bare webview's page streams the body through its one handler: time,
    CPU and growth of the bare process and its web process."""
    platform.clear()
    prog = Program(args=[KORVEL_URL, "--length"], binary=bare_bin)
    try:
        platform.wait_for_load(host="app.vesko.io", path=KORVEL_PATH, timeout=60)
        time.sleep(1.0)
        before = status_kib(prog.pid, "VmRSS")
        cpu_before = cpu_seconds(prog.pid)
        web = web_process(prog)
        web_before = status_kib(web, "VmRSS")
        sampler = Sampler(prog.pid, "/nonexistent", web)
        sampler.start(size)
        rep = platform.run_in_page(BARE_STREAM % {"chunk": CHUNK, "url": json.dumps("https://app.vesko.io" + PACKAGE_PATH)},
                                   host="app.vesko.io", path=KORVEL_PATH, timeout=timeout)
        sampler.stop()
        cpu_after = cpu_seconds(prog.pid)
    finally:
        prog.stop()
    if not rep.get("ok") or rep["value"]["bytes"] != size:
        raise RuntimeError("the bare webview's stream failed: %r" % (rep,))
    return {
        "bare_stream_ms": rep["value"]["ms"],
        "bare_stream_messages": rep["value"]["messages"],
        "mb_per_s_bare_stream": size / 1e6 / (rep["value"]["ms"] / 1000),
        "bare_rss_growth_kib": sampler.peak_rss - before if before else None,
        "bare_web_process_growth_kib": sampler.web_peak_rss - web_before if web_before else None,
        "bare_cpu_s": round(cpu_after - cpu_before, 2) if cpu_before is not None and cpu_after is not None else None,
    }


def start_on_korvel_page(platform, extra_env):
    prog = Program(args=[KORVEL_URL], env=dict({"VESKO_SHARED_SIGNIN": "0"}, **extra_env))
    platform.wait_for_load(host="app.vesko.io", path=KORVEL_PATH, timeout=60)
    wait_until(lambda: any(m.get("op") == "hello" for m in korvel_replies(platform)), 30, 0.1,
               "the bridge's hello")
    time.sleep(1.0)  # let start-up work settle before the baseline
    return prog


def fetch_alone(platform, size, timeout, extra_env):
    """The page reads the package's body to the end; its time and what the
    program's processes grew by."""
    platform.clear()
    prog = start_on_korvel_page(platform, extra_env)
    try:
        web = web_process(prog)
        before, web_before = status_kib(prog.pid, "VmRSS"), status_kib(web, "VmRSS")
        sampler = Sampler(prog.pid, "/nonexistent", web)
        sampler.start(size)
        rep = platform.run_in_page(FETCH_ALONE % json.dumps("https://app.vesko.io" + PACKAGE_PATH),
                                   host="app.vesko.io", path=KORVEL_PATH, timeout=timeout)
        sampler.stop()
    finally:
        prog.stop()
    if not rep.get("ok") or rep["value"]["bytes"] != size:
        raise RuntimeError("the page's own fetch failed: %r" % (rep,))
    v = rep["value"]
    return {
        "fetch_ms": v["ms"],
        "fetch_body_ms": v["body_ms"],
        "mb_per_s_fetch_alone": size / 1e6 / (v["ms"] / 1000),
        "fetch_rss_growth_kib": sampler.peak_rss - before if before else None,
        "fetch_web_process_rss_before_kib": web_before,
        "fetch_web_process_peak_kib": sampler.web_peak_rss or None,
        "fetch_web_process_growth_kib": (sampler.web_peak_rss - web_before) if web_before else None,
    }


def same_content(path, size):
    """The installed file holds the generated body byte for byte."""
    if os.path.getsize(path) != size:
        return False
    block = FILL * (MIB // len(FILL) + 2)
    at = 0
    with open(path, "rb") as f:
        while at < size:
            data = f.read(MIB)
            if not data:
                return False
            start = at % len(FILL)
            if data != block[start:start + len(data)]:
                return False
            at += len(data)
    return True


def run(size, timeout, extra_env, trace=None, perf=None):
    platform = Platform()
    platform.reset()
    clear_standins()
    platform.page(KORVEL_PATH, html=PAGE)
    # A body of `size` bytes generated by the fake platform, repeating FILL.
    platform._request("POST", "/route", {"path": PACKAGE_PATH, "status": 200, "size": size,
                                         "fill": FILL.decode()})

    downloads = os.path.join(os.environ.get("TMPDIR", "/tmp"), "vesko-korvel")
    os.makedirs(downloads, mode=0o700, exist_ok=True)
    download = os.path.join(downloads, PACKAGE_NAME)
    installed = os.path.join(os.environ["HOME"], "Applications", PACKAGE_NAME)

    floor = fetch_alone(platform, size, timeout, extra_env)
    if os.environ.get("VESKO_BARE_BIN"):
        floor.update(bare_stream(platform, size, timeout, os.environ["VESKO_BARE_BIN"]))
    platform.clear()
    watch = CloseWriteWatch(downloads, PACKAGE_NAME)
    prog = start_on_korvel_page(platform, extra_env)
    try:
        before_rss = status_kib(prog.pid, "VmRSS")
        before_hwm = status_kib(prog.pid, "VmHWM")
        peak_was_reset = reset_peak(prog.pid)
        web = web_process(prog)
        web_before = status_kib(web, "VmRSS") if web else None
        cpu_before, web_cpu_before = cpu_seconds(prog.pid), cpu_seconds(web)

        sampler = Sampler(prog.pid, download, web)
        sampler.start(size)
        # --perf-web profiles the web process instead of the program.
        profile = Profile(perf[0], web if perf[1] else prog.pid) if perf else None
        request = {"veskoKorvel": 1, "op": "install", "key": "bench",
                   "url": "https://app.vesko.io" + PACKAGE_PATH, "size": size}
        posted_at = time.monotonic()
        rep = platform.run_in_page("window.postMessage(%s, location.origin); true" % json.dumps(request),
                                   host="app.vesko.io", path=KORVEL_PATH)
        if not rep.get("ok"):
            raise RuntimeError("the install request was not posted: %r" % (rep,))

        def final():
            for m in korvel_replies(platform):
                if m.get("op") == "state" and m.get("key") == "bench" and \
                        m.get("state") in ("installed", "failed", "cancelled"):
                    return m
            return None
        last = wait_until(final, timeout, 0.01, "the install's final state")
        done_at = time.monotonic()
        sampler.stop()
        if profile:
            profile.stop()
        after_hwm = status_kib(prog.pid, "VmHWM")
        after_rss = status_kib(prog.pid, "VmRSS")
        cpu_after, web_cpu_after = cpu_seconds(prog.pid), cpu_seconds(web)
        if last["state"] != "installed":
            raise RuntimeError("the install ended %r" % (last,))
        if not same_content(installed, size):
            raise RuntimeError("the installed file differs from the package")
        if sampler.first_byte_at is None:
            raise RuntimeError("the download file was never seen")
        timed = korvel_replies(platform, with_time=True)
        page_began = next(at for m, at in timed if m.get("op") == "state" and m.get("state") == "downloading")
        page_done = next(at for m, at in timed if m.get("op") == "state" and m.get("state") == "installed")
        page_installing = next(at for m, at in timed if m.get("op") == "state" and m.get("state") == "installing")
    finally:
        watch.close()
        prog.stop()

    if trace:
        with open(trace, "w") as f:
            f.write("seconds,vmrss_kib,download_bytes,web_vmrss_kib\n")
            for row in sampler.trace:
                f.write("%s,%s,%s,%s\n" % row)
    chunks = watch.chunks()
    first = sampler.first_byte_at
    streamed = sampler.streamed_at or done_at
    peak = max(sampler.peak_rss, after_hwm if peak_was_reset else 0)
    diff = lambda a, b: None if a is None or b is None else round(b - a, 2)  # noqa: E731
    install_s = (page_done - page_began) / 1000
    web_growth = sampler.web_peak_rss - web_before if web_before and sampler.web_peak_rss else None
    result = {
        "size_bytes": size,
        "page_install_s": install_s,
        "page_installing_to_installed_s": (page_done - page_installing) / 1000,
        "mb_per_s_install_page_clock": size / 1e6 / install_s,
        "chunk_target_bytes": CHUNK,
        "chunks": len(chunks),
        "largest_chunk_bytes": max(chunks) if chunks else None,
        "median_chunk_bytes": sorted(chunks)[len(chunks) // 2] if chunks else None,
        "post_to_first_byte_s": first - posted_at,
        "first_byte_to_installed_s": done_at - first,
        "first_byte_to_streamed_s": streamed - first,
        "mb_per_s_to_installed": size / 1e6 / (done_at - first),
        "mb_per_s_streaming": size / 1e6 / max(streamed - first, 1e-9),
        "rss_before_kib": before_rss,
        "hwm_at_start_kib": before_hwm,
        "peak_rss_kib": peak,
        "peak_sampled_rss_kib": sampler.peak_rss,
        "hwm_after_kib": after_hwm if peak_was_reset else None,
        "rss_after_kib": after_rss,
        "growth_kib": peak - before_rss,
        "cpu_s": diff(cpu_before, cpu_after),
        "web_process_cpu_s": diff(web_cpu_before, web_cpu_after),
        "web_process_rss_before_kib": web_before,
        "web_process_peak_sampled_kib": sampler.web_peak_rss or None,
        "web_process_growth_kib": web_growth,
    }
    result.update(floor)
    result["throughput_ratio"] = result["mb_per_s_install_page_clock"] / result["mb_per_s_fetch_alone"]
    fg = result["fetch_web_process_growth_kib"]
    result["web_growth_ratio"] = web_growth / fg if web_growth is not None and fg else None
    return result


def report(r):
    mib = lambda b: "%.1f MiB" % (b / MIB) if b is not None else "n/a"  # noqa: E731
    kib = lambda k: mib(k * 1024) if k is not None else "n/a"  # noqa: E731
    lines = [
        "Korvel stream through vesko-sleep: %s AppImage" % mib(r["size_bytes"]),
        "  install, page clock (downloading -> installed) %6.2f s %7.1f MB/s"
        % (r["page_install_s"], r["mb_per_s_install_page_clock"]),
        "    of which installing -> installed (the copy into ~/Applications) %.2f s"
        % r["page_installing_to_installed_s"],
        "  page's own fetch of the same body             %6.2f s %7.1f MB/s"
        % (r["fetch_ms"] / 1000, r["mb_per_s_fetch_alone"]),
        "  RATIO install / fetch alone                   %6.3f   (target >= 0.8)" % r["throughput_ratio"],
        "  vesko-sleep growth: install %s (target <= 8 MiB), fetch alone %s"
        % (kib(r["growth_kib"]), kib(r["fetch_rss_growth_kib"])),
        "  bare webview streaming the body through its handler %s MB/s; its growth %s, its web process %s,"
        " CPU %s s" % ("%.1f" % r["mb_per_s_bare_stream"] if "mb_per_s_bare_stream" in r else "n/a",
                       kib(r.get("bare_rss_growth_kib")), kib(r.get("bare_web_process_growth_kib")),
                       r.get("bare_cpu_s")),
        "  RATIO bare stream / fetch alone %s; install / bare stream %s"
        % ("%.3f" % (r["mb_per_s_bare_stream"] / r["mb_per_s_fetch_alone"]) if "mb_per_s_bare_stream" in r else "n/a",
           "%.3f" % (r["mb_per_s_install_page_clock"] / r["mb_per_s_bare_stream"])
           if "mb_per_s_bare_stream" in r else "n/a"),
        "  web process growth: install %s, fetch alone %s, RATIO %s (target <= 1.1)"
        % (kib(r["web_process_growth_kib"]), kib(r["fetch_web_process_growth_kib"]),
           "%.3f" % r["web_growth_ratio"] if r["web_growth_ratio"] is not None else "n/a"),
        "  first byte -> installed      %7.2f s  %7.1f MB/s" % (r["first_byte_to_installed_s"],
                                                              r["mb_per_s_to_installed"]),
        "  first byte -> last chunk     %7.2f s  %7.1f MB/s" % (r["first_byte_to_streamed_s"],
                                                              r["mb_per_s_streaming"]),
        "  install request -> first byte %6.2f s" % r["post_to_first_byte_s"],
        "  chunks written               %d, median %s, largest %s (aimed at %s)"
        % (r["chunks"], mib(r["median_chunk_bytes"]), mib(r["largest_chunk_bytes"]),
           mib(r["chunk_target_bytes"])),
        "  vesko-sleep VmRSS before     %s (VmHWM since start %s)" % (kib(r["rss_before_kib"]),
                                                                     kib(r["hwm_at_start_kib"])),
        "  vesko-sleep peak streaming   %s (VmHWM after reset %s, sampled VmRSS %s)"
        % (kib(r["peak_rss_kib"]), kib(r["hwm_after_kib"]), kib(r["peak_sampled_rss_kib"])),
        "  growth over before           %s (a 2 MiB chunk is %s of base64 text)"
        % (kib(r["growth_kib"]), mib(r["chunk_target_bytes"] * 4 // 3)),
        "  vesko-sleep VmRSS after      %s" % kib(r["rss_after_kib"]),
        "  CPU: vesko-sleep %s s, web process %s s" % (r["cpu_s"], r["web_process_cpu_s"]),
        "  (web process VmRSS before %s, sampled peak %s: not the program's own)"
        % (kib(r["web_process_rss_before_kib"]), kib(r["web_process_peak_sampled_kib"])),
    ]
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--mib", type=int, default=256, help="package size in MiB (default 256)")
    ap.add_argument("--timeout", type=float, default=600, help="seconds to wait for the install")
    ap.add_argument("--json", help="also write the figures to this file")
    ap.add_argument("--trace", help="write VmRSS, the download's size and the web process's VmRSS "
                                    "every 20 ms here (CSV)")
    ap.add_argument("--perf", metavar="FILE", help="record the program's profile over the install "
                                                  "with perf record -g into FILE")
    ap.add_argument("--perf-web", action="store_true", help="with --perf: profile the web process instead")
    ap.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                    help="extra environment for vesko-sleep (e.g. malloc tunables); repeatable")
    a = ap.parse_args()
    if not in_sandbox():
        sys.exit("korvel_stream_bench: run it inside tests/e2e/sandbox.sh (see the bench-korvel target)")
    if not os.environ.get("VESKO_BIN"):
        sys.exit("korvel_stream_bench: VESKO_BIN names no vesko-sleep binary")
    if a.mib <= 0:
        sys.exit("korvel_stream_bench: --mib must be positive")
    if any("=" not in item for item in a.env):
        sys.exit("korvel_stream_bench: --env takes NAME=VALUE")
    extra_env = dict(item.split("=", 1) for item in a.env)
    r = run(a.mib * MIB, a.timeout, extra_env, a.trace, (a.perf, a.perf_web) if a.perf else None)
    print(report(r))
    if a.json:
        with open(a.json, "w") as f:
            json.dump(r, f, indent=2)
            f.write("\n")


if __name__ == "__main__":
    main()
