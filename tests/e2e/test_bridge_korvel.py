"""The Korvel install bridge in the real main window: the catalogue page's
messages, package downloads from the fake platform streamed into the shell in
chunks, installs into Applications or through the pkexec stand-in, progress,
cancel, refusals, and the list and launch of installed programs."""

import base64
import json
import os
import shutil
import stat
import tempfile
import urllib.parse
import urllib.request

from inotify_watch import CloseWriteWatch
from harness import E2ETestCase, main, records, release_standin, set_standin, wait_until

KORVEL_URL = "https://app.vesko.io/app/korvel-desktop/"
KORVEL_PATH = "/app/korvel-desktop/"
ORIGIN = "https://app.vesko.io"
MIB = 1 << 20
FINAL_STATES = ("installed", "failed", "cancelled")

# The first script of the page catches every reply of the bridge, the "hello"
# sent while the page loads included, and reports it with a sequence number
# (reports travel on separate requests and may arrive out of order).
KORVEL_PAGE = r"""<!doctype html>
<html><head><meta charset="utf-8"><title>Korvel</title>
<script>
(function () {
  var seq = 0;
  window.addEventListener('message', function (e) {
    var d = e.data;
    if (!d || d.veskoKorvelReply !== 1) return;
    seq += 1;
    var body = JSON.stringify({href: location.href, top: window.top === window,
      data: {kind: 'korvel', seq: seq, origin: e.origin, self: e.source === window,
             keys: Object.keys(d), msg: d}});
    fetch('/__report', {method: 'POST', body: body, keepalive: true,
                        headers: {'Content-Type': 'text/plain'}});
  });
})();
</script>
<script src="/__harness.js"></script>
</head><body><h1>Korvel</h1>%(body)s</body></html>
"""

# A frame of the catalogue page that posts a request to its parent.
FRAME_SCRIPT = r"""
parent.postMessage({veskoKorvel: 1, op: 'hello'}, '*');
parent.postMessage({veskoKorvel: 1, op: 'installed', id: 'from-frame'}, '*');
__t.report({kind: 'frame-posted'});
"""


# Posts a hello and counts the bridge's replies that reach the page before
# two rounds of the page's message queue behind it.
HELLO_UNANSWERED = r"""
new Promise(function (resolve) {
  var replies = 0;
  window.addEventListener('message', function (e) {
    var d = e.data || {};
    if (d.veskoKorvelReply === 1) replies += 1;
    if (d.marker === 1) window.postMessage({marker: 2}, location.origin);
    if (d.marker === 2) resolve(replies);
  });
  window.postMessage({veskoKorvel: 1, op: 'hello'}, location.origin);
  window.postMessage({marker: 1}, location.origin);
})
"""


def downloads_dir():
    return os.path.join(os.environ.get("TMPDIR", "/tmp"), "vesko-korvel")


def applications_dir():
    return os.path.join(os.environ["HOME"], "Applications")


class KorvelBridge(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.platform.page("/app/korvel-desktop/", html=KORVEL_PAGE % {"body": ""})
        self.prog = None

    def open_catalogue(self, url=KORVEL_URL):
        self.prog = self.start_program(args=[url], env={"VESKO_SHARED_SIGNIN": "0"})
        path = urllib.parse.urlsplit(url).path
        self.platform.wait_for_load(host="app.vesko.io", path=path)
        return path

    # Page side -----------------------------------------------------------
    def post(self, request, path=KORVEL_PATH):
        script = "window.postMessage(%s, location.origin); true" % json.dumps(request)
        rep = self.platform.run_in_page(script, host="app.vesko.io", path=path)
        self.assertTrue(rep.get("ok"), rep)

    def install(self, key, url, **fields):
        request = {"veskoKorvel": 1, "op": "install", "key": key, "url": url}
        request.update(fields)
        self.post(request)

    def replies(self, pred=lambda m: True, path=None):
        """The bridge's replies (of the page at `path`, or of every page) in
        the order that page got them."""
        out = []
        for r in self.platform.reports():
            d = r.get("data") or {}
            if path is not None and urllib.parse.urlsplit(r.get("href") or "").path != path:
                continue
            if isinstance(d, dict) and d.get("kind") == "korvel" and pred(d["msg"]):
                out.append(d)
        out.sort(key=lambda d: d["seq"])
        return out

    def job(self, key, timeout=60, path=KORVEL_PATH):
        """Every reply about one job, in order, once its final state is in
        and a hello round trip behind it shows that nothing more came."""
        def done():
            msgs = [d["msg"] for d in self.replies(lambda m: m.get("key") == key, path)]
            finals = [m for m in msgs if m.get("op") == "state" and m.get("state") in FINAL_STATES]
            return msgs if finals else None
        wait_until(done, timeout, 0.1, "final state of job %r" % key)
        self.barrier(path)
        return [d["msg"] for d in self.replies(lambda m: m.get("key") == key, path)]

    @staticmethod
    def states(msgs):
        return [m["state"] for m in msgs if m.get("op") == "state"]

    @staticmethod
    def final(msgs):
        return [m for m in msgs if m.get("op") == "state"][-1]

    def barrier(self, path=KORVEL_PATH):
        """A hello round trip: requests posted before it have been handled,
        and every reply the page got before its answer has been reported
        (reports travel apart, so the page's sequence must have no gap)."""
        before = len(self.replies(lambda m: m.get("op") == "hello", path))
        self.post({"veskoKorvel": 1, "op": "hello"}, path=path)

        def through():
            replies = self.replies(path=path)
            hellos = [d for d in replies if d["msg"].get("op") == "hello"]
            if len(hellos) <= before:
                return False
            return [d["seq"] for d in replies] == list(range(1, hellos[-1]["seq"] + 1))
        wait_until(through, what="hello reply and every reply before it")

    def raw_route(self, **route):
        """A route with options that Platform.route does not name."""
        route.setdefault("status", 200)
        return self.platform._request("POST", "/route", route)

    def download_sizes(self, watch, name):
        """The watch's sizes of the download. The install moves the file away
        as soon as the last chunk is in, which the watch may only see after
        the move; the installed file then tells that last size (the install
        only goes ahead when the download holds every byte that came)."""
        sizes = list(watch.sizes)
        if sizes and sizes[-1] is None:
            sizes[-1] = os.path.getsize(os.path.join(applications_dir(), name))
        return sizes

    def package_requests(self, path):
        return [e for e in self.platform.log() if e["path"] == path]

    # Tests -----------------------------------------------------------------
    def test_appimage_installed_byte_for_byte(self):
        body = os.urandom(5 * MIB)
        self.platform.route("/pkg/Tool-1.2.3.AppImage", body_b64=base64.b64encode(body).decode())
        self.open_catalogue()
        self.install("tool", "https://app.vesko.io/pkg/Tool-1.2.3.AppImage", size=len(body))
        msgs = self.job("tool")

        self.assertEqual(self.states(msgs), ["downloading", "verifying", "installing", "installed"])
        target = os.path.join(applications_dir(), "Tool-1.2.3.AppImage")
        self.assertEqual(self.final(msgs), {"veskoKorvelReply": 1, "op": "state", "key": "tool",
                                            "state": "installed", "path": target})
        with open(target, "rb") as f:
            self.assertTrue(f.read() == body, "installed file differs from the package")
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o755)
        self.assertFalse(os.path.exists(os.path.join(downloads_dir(), "Tool-1.2.3.AppImage")))

        progress = [m for m in msgs if m.get("op") == "progress"]
        self.assertEqual(progress[-1], {"veskoKorvelReply": 1, "op": "progress", "key": "tool",
                                        "received": len(body), "total": len(body), "rate": 0})
        # The closing progress comes right before "verifying".
        ops = [(m["op"], m.get("state")) for m in msgs]
        self.assertEqual(ops[ops.index(("state", "verifying")) - 1][0], "progress")
        for m in progress:
            self.assertEqual(m["total"], len(body))
        self.assertEqual(len(self.package_requests("/pkg/Tool-1.2.3.AppImage")), 1)

    def test_body_in_pieces_goes_over_in_chunks_of_2_mib(self):
        body = os.urandom(5 * MIB)
        self.raw_route(path="/pkg/Pieces.AppImage", body_b64=base64.b64encode(body).decode(),
                       **self.paced_route(64 * 1024))
        os.makedirs(downloads_dir(), exist_ok=True)
        watch = CloseWriteWatch(downloads_dir(), "Pieces.AppImage")
        try:
            self.open_catalogue()
            self.install("pieces", "https://app.vesko.io/pkg/Pieces.AppImage", size=len(body))
            msgs = self.job("pieces", timeout=60)
        finally:
            watch.close()
        self.assertEqual(self.states(msgs)[-1], "installed", msgs)
        # The begin's empty file, then a chunk each time 2 MiB or more have
        # gathered (the webview's reads need not be the server's pieces, so a
        # chunk may run over by part of a read), and the rest after the end.
        sizes = self.download_sizes(watch, "Pieces.AppImage")
        self.assertEqual(len(sizes), 4, sizes)
        self.assertEqual(sizes[0], 0)
        self.assertEqual(sizes[-1], len(body))
        chunks = [b - a for a, b in zip(sizes, sizes[1:])]
        for chunk in chunks[:-1]:
            self.assertGreaterEqual(chunk, 2 * MIB, sizes)
            self.assertLess(chunk, 3 * MIB, sizes)
        self.assertLess(chunks[-1], 2 * MIB, sizes)
        with open(os.path.join(applications_dir(), "Pieces.AppImage"), "rb") as f:
            self.assertTrue(f.read() == body, "installed file differs from the package")
        progress = [m for m in msgs if m["op"] == "progress"]
        self.assertGreaterEqual(len(progress), 2)
        for m in progress[:-1]:
            self.assertEqual(m["total"], len(body))
            self.assertGreater(m["rate"], 0)
        self.assertEqual(progress[-1]["rate"], 0)
        received = [m["received"] for m in progress]
        self.assertEqual(received, sorted(received))

    def test_a_fast_large_body_goes_over_in_bounded_chunks(self):
        # Served as fast as it goes, the webview's reads can each bring many
        # megabytes; the shell still gets chunks of 2 MiB up to under 4 MiB.
        size = 64 * MIB + 12345
        fill = b"korvel-bounded\n"
        self.raw_route(path="/pkg/Large.AppImage", size=size, fill=fill.decode())
        os.makedirs(downloads_dir(), exist_ok=True)
        watch = CloseWriteWatch(downloads_dir(), "Large.AppImage")
        try:
            self.open_catalogue()
            self.install("large", "https://app.vesko.io/pkg/Large.AppImage", size=size)
            msgs = self.job("large", timeout=120)
        finally:
            watch.close()
        self.assertEqual(self.states(msgs)[-1], "installed", msgs)
        sizes = self.download_sizes(watch, "Large.AppImage")
        self.assertEqual(sizes[0], 0)
        self.assertEqual(sizes[-1], size)
        chunks = [b - a for a, b in zip(sizes, sizes[1:])]
        for chunk in chunks[:-1]:
            self.assertGreaterEqual(chunk, 2 * MIB, sizes)
        for chunk in chunks:
            self.assertLess(chunk, 4 * MIB, sizes)
        expected = (fill * (size // len(fill) + 1))[:size]
        with open(os.path.join(applications_dir(), "Large.AppImage"), "rb") as f:
            self.assertTrue(f.read() == expected, "installed file differs from the package")

    def test_reply_fields_come_in_order_to_the_page_itself(self):
        self.platform.route("/pkg/missing.AppImage", status=404, body="no")
        self.open_catalogue()
        self.install("k1", "https://app.vesko.io/pkg/missing.AppImage")
        self.job("k1")
        self.install("k2", "http://app.vesko.io/pkg/x.AppImage")
        self.job("k2")
        replies = self.replies()
        for d in replies:
            self.assertEqual(d["origin"], ORIGIN)
            self.assertTrue(d["self"])
        by_op = {}
        for d in replies:
            m = d["msg"]
            by_op.setdefault((m["op"], m.get("state")), d["keys"])
        self.assertEqual(by_op[("hello", None)], ["veskoKorvelReply", "op", "ok"])
        self.assertEqual(by_op[("state", "downloading")], ["veskoKorvelReply", "op", "key", "state"])
        self.assertEqual(by_op[("state", "failed")], ["veskoKorvelReply", "op", "key", "state", "reason"])

    def test_deb_through_pkexec_and_its_exit_code(self):
        cases = [
            # (pkexec exit knob, final state, reason)
            (None, "installed", None),
            (100, "failed", "installer exit 100"),
        ]
        self.platform.route("/pkg/tool_1.0_amd64.deb", size=20000)
        self.open_catalogue()
        for n, (code, state, reason) in enumerate(cases):
            with self.subTest(exit=code):
                if code is not None:
                    set_standin("pkexec", exit=code)
                key = "deb%d" % n
                before = len(records("pkexec"))
                self.install(key, "https://app.vesko.io/pkg/tool_1.0_amd64.deb", size=20000, kind="deb")
                msgs = self.job(key)
                self.assertEqual(self.states(msgs), ["downloading", "verifying", "installing", state])
                last = self.final(msgs)
                if reason is None:
                    self.assertEqual(last.get("path"), "")
                    self.assertNotIn("reason", last)
                else:
                    self.assertEqual(last.get("reason"), reason)
                    self.assertNotIn("path", last)
                calls = records("pkexec")[before:]
                self.assertEqual(len(calls), 1)
                self.assertEqual(calls[0]["argv"][:4], ["pkexec", "apt-get", "install", "-y"])
                given = calls[0]["argv"][4]
                self.assertEqual(os.path.basename(given), "tool_1.0_amd64.deb")
                self.assertEqual(os.path.dirname(os.path.dirname(given)), downloads_dir())
        # Without the exit knob pkexec ran apt-get itself.
        self.assertEqual(records("apt-get")[0]["argv"][:3], ["apt-get", "install", "-y"])

    def test_http_error_fails_after_downloading_only(self):
        self.platform.route("/pkg/Gone.AppImage", status=404, body="not here")
        self.open_catalogue()
        self.install("gone", "https://app.vesko.io/pkg/Gone.AppImage", size=100)
        msgs = self.job("gone")
        self.assertEqual([m["op"] for m in msgs], ["state", "state"])
        self.assertEqual(self.states(msgs), ["downloading", "failed"])
        self.assertEqual(self.final(msgs)["reason"], "download 404")
        self.assertFalse(os.path.exists(os.path.join(downloads_dir(), "Gone.AppImage")))

    def test_failures_of_the_shell_and_the_network(self):
        cases = [
            # (route path, route options, states, reason or None for "any text")
            ("/pkg/tool.zip", {"size": 3000}, ["downloading", "failed"], "unsupported installer kind"),
            ("/pkg/tool.exe", {"size": 3000}, ["downloading", "verifying", "installing", "failed"],
             "unknown package kind"),
            ("/pkg/Dropped.AppImage", {"drop": True}, ["downloading", "failed"], None),
        ]
        self.open_catalogue()
        for i, (path, options, states, reason) in enumerate(cases):
            with self.subTest(path=path):
                self.raw_route(path=path, **options)
                key = "fail%d" % i
                self.install(key, "https://app.vesko.io" + path)
                msgs = self.job(key)
                self.assertEqual(self.states(msgs), states)
                got = self.final(msgs)["reason"]
                if reason is None:
                    self.assertIsInstance(got, str)
                    self.assertTrue(got)
                else:
                    self.assertEqual(got, reason)
        # The .exe stayed where the install left it; nothing reached Applications.
        self.assertTrue(os.path.exists(os.path.join(downloads_dir(), "tool.exe")))
        self.assertFalse(os.path.exists(os.path.join(applications_dir(), "tool.exe")))

    def test_size_slack_of_4096_bytes(self):
        n = 100000
        cases = [
            # (catalogue size, final state)
            (n + 4096, "installed"),
            (n - 4096, "installed"),
            (n + 4097, "failed"),
            (n - 4097, "failed"),
        ]
        self.open_catalogue()
        for i, (size, state) in enumerate(cases):
            with self.subTest(size=size):
                name = "Slack%d.AppImage" % i
                self.platform.route("/pkg/" + name, size=n)
                key = "slack%d" % i
                self.install(key, "https://app.vesko.io/pkg/" + name, size=size)
                msgs = self.job(key)
                self.assertEqual(self.states(msgs), ["downloading", "verifying"] +
                                 (["installing", "installed"] if state == "installed" else ["failed"]))
                installed = os.path.join(applications_dir(), name)
                if state == "installed":
                    self.assertEqual(os.path.getsize(installed), n)
                else:
                    self.assertEqual(self.final(msgs)["reason"], "size differs from the catalogue")
                    self.assertFalse(os.path.exists(installed))
                    # The shell dropped the open download.
                    self.assertFalse(os.path.exists(os.path.join(downloads_dir(), name)))

    def test_progress_while_the_body_is_slow(self):
        # The body stalls after the headers, so the first read comes more than
        # 500 ms after the response: one progress before the closing one.
        n = 300000
        self.platform.route("/pkg/Slow.AppImage", size=n, delay_body_ms=900)
        self.open_catalogue()
        self.install("slow", "https://app.vesko.io/pkg/Slow.AppImage")
        msgs = self.job("slow")
        self.assertEqual(self.states(msgs)[-1], "installed")
        progress = [m for m in msgs if m["op"] == "progress"]
        self.assertGreaterEqual(len(progress), 2, progress)
        first = progress[0]
        self.assertEqual(first["total"], n)  # from the content-length header
        self.assertGreater(first["received"], 0)
        self.assertGreater(first["rate"], 0)
        # Bytes since the response, per second, over at least the stall.
        self.assertLessEqual(first["rate"], first["received"] * 1000 / 500)
        self.assertEqual(progress[-1]["rate"], 0)

    def test_without_length_or_size_total_is_zero_until_the_end(self):
        n = 300000
        self.raw_route(path="/pkg/NoLength.AppImage", size=n, delay_body_ms=900, **self.no_length_route())
        self.open_catalogue()
        self.install("nolen", "https://app.vesko.io/pkg/NoLength.AppImage")
        msgs = self.job("nolen")
        self.assertEqual(self.states(msgs)[-1], "installed")
        progress = [m for m in msgs if m["op"] == "progress"]
        self.assertGreaterEqual(len(progress), 2, progress)
        for m in progress[:-1]:
            self.assertEqual(m["total"], 0)
        self.assertEqual(progress[-1]["total"], n)
        self.assertEqual(progress[-1]["received"], n)

    @staticmethod
    def paced_route(piece):
        """Route options for a body written in pieces with a pause between them."""
        return {"chunk_size": piece, "chunk_delay_ms": 12}

    def no_length_route(self):
        """Route options for a body without a content-length header; skips
        when the fake platform cannot send one."""
        extra = {"no_length": True}
        probe = "/pkg/probe-no-length.bin"
        self.raw_route(path=probe, size=10, **extra)
        with urllib.request.urlopen("https://app.vesko.io" + probe, timeout=10) as r:
            has_length = r.headers.get("Content-Length") is not None
            r.read()
        if has_length:
            self.skipTest("the fake platform cannot send a body without content-length")
        return extra

    def test_cancel_during_download(self):
        self.platform.route("/pkg/Big.AppImage", size=200000, hold_body="big")
        self.open_catalogue()
        # A cancel for a job that does not exist does nothing.
        self.post({"veskoKorvel": 1, "op": "cancel", "key": "big"})
        self.install("big", "https://app.vesko.io/pkg/Big.AppImage")
        part = os.path.join(downloads_dir(), "Big.AppImage")
        wait_until(lambda: os.path.exists(part), interval=0.05, what="the shell's download file")
        self.post({"veskoKorvel": 1, "op": "cancel", "key": "big"})
        msgs = self.job("big")
        self.assertEqual(self.states(msgs), ["downloading", "cancelled"])
        reason = self.final(msgs)["reason"]
        self.assertIsInstance(reason, str)
        self.assertTrue(reason)
        wait_until(lambda: not os.path.exists(part), interval=0.05, what="the download file removed")
        self.assertFalse(os.path.exists(os.path.join(applications_dir(), "Big.AppImage")))

    def test_cancel_after_the_body_has_no_effect(self):
        # The install itself is held in pkexec, after the whole body, until
        # the cancel has been handled.
        set_standin("pkexec", hold=True)
        self.platform.route("/pkg/late_1.0.deb", size=5000)
        self.open_catalogue()
        self.install("late", "https://app.vesko.io/pkg/late_1.0.deb")
        wait_until(lambda: records("pkexec"), interval=0.05, what="pkexec started")
        self.post({"veskoKorvel": 1, "op": "cancel", "key": "late"})
        self.barrier()
        release_standin("pkexec")
        msgs = self.job("late")
        self.assertEqual(self.states(msgs), ["downloading", "verifying", "installing", "installed"])

    def test_addresses_off_the_platform_are_refused(self):
        cases = [
            "http://app.vesko.io/pkg/A.AppImage",
            "https://other.test/pkg/A.AppImage",
            "https://notvesko.io/pkg/A.AppImage",
            "https://app.vesko.io:443/pkg/A.AppImage",
            "https://app.vesko.io.other.test/pkg/A.AppImage",
            "https://app.vesko.io",
            "https://user@app.vesko.io/pkg/A.AppImage",
            " https://app.vesko.io/pkg/A.AppImage",
            "",
            None,
        ]
        self.open_catalogue()
        for i, url in enumerate(cases):
            with self.subTest(url=url):
                key = "addr%d" % i
                if url is None:
                    self.post({"veskoKorvel": 1, "op": "install", "key": key})
                else:
                    self.install(key, url)
                msgs = self.job(key)
                self.assertEqual(msgs, [{"veskoKorvelReply": 1, "op": "state", "key": key,
                                         "state": "failed", "reason": "not a Vesko address"}])
        self.assertEqual([e for e in self.platform.log() if e["path"] == "/pkg/A.AppImage"], [])

    def test_address_in_capitals_and_other_hosts_of_the_domain(self):
        self.platform.route("/pkg/Upper.AppImage", size=3000)
        self.platform.route("/pkg/Sub.AppImage", size=3000, host="deep.sub.vesko.io",
                            headers={"Access-Control-Allow-Origin": ORIGIN,
                                     "Access-Control-Allow-Credentials": "true"})
        self.open_catalogue()
        # A cookie of the platform domain goes along: the fetch includes credentials.
        self.platform.run_in_page(
            "document.cookie = 'korvel_probe=yes; Domain=vesko.io; Path=/; Secure; SameSite=None'; true",
            host="app.vesko.io", path="/app/korvel-desktop/")
        cases = [
            ("upper", "https://APP.VESKO.IO/pkg/Upper.AppImage", "app.vesko.io", "Upper.AppImage"),
            ("sub", "https://deep.sub.vesko.io/pkg/Sub.AppImage", "deep.sub.vesko.io", "Sub.AppImage"),
        ]
        for key, url, host, name in cases:
            with self.subTest(url=url):
                self.install(key, url)
                msgs = self.job(key)
                self.assertEqual(self.states(msgs)[-1], "installed", msgs)
                self.assertEqual(self.final(msgs)["path"], os.path.join(applications_dir(), name))
                reqs = [e for e in self.platform.log() if e["path"] == "/pkg/" + name]
                self.assertEqual([e["host"] for e in reqs], [host])
                cookie = {k.lower(): v for k, v in reqs[0]["headers"].items()}.get("cookie", "")
                self.assertIn("korvel_probe=yes", cookie)

    def test_file_names_from_the_address(self):
        cases = [
            # (key, address path, kind, installed name or failure reason)
            ("pct", "/pkg/%54ool%2D2.AppImage?name=Other.AppImage", None, "Tool-2.AppImage"),
            ("dflt", "/pkg/", "appimage", "dflt.exe"),
            ("query", "/pkg/Plain.AppImage?v=1/x.deb", None, "Plain.AppImage"),
        ]
        self.open_catalogue()
        for key, path, kind, name in cases:
            with self.subTest(path=path):
                self.platform.route(urllib.parse.urlsplit(path).path, size=4000)
                fields = {"kind": kind} if kind else {}
                self.install(key, "https://app.vesko.io" + path, **fields)
                msgs = self.job(key)
                self.assertEqual(self.final(msgs).get("path"), os.path.join(applications_dir(), name), msgs)

    def test_malformed_escape_in_the_name_ends_in_one_failed_state(self):
        self.platform.route("/pkg/%zz.AppImage", size=4000)
        self.open_catalogue()
        self.install("bad", "https://app.vesko.io/pkg/%zz.AppImage")
        msgs = self.job("bad")
        self.assertEqual(msgs, [{"veskoKorvelReply": 1, "op": "state", "key": "bad", "state": "failed",
                                 "reason": "malformed file name in the address"}])
        self.assertEqual(self.package_requests("/pkg/%zz.AppImage"), [])

    def test_second_install_while_one_streams_is_refused(self):
        first = os.urandom(150000)
        self.platform.route("/pkg/First.AppImage", body_b64=base64.b64encode(first).decode(),
                            hold_body="first")
        self.platform.route("/pkg/Second.AppImage", size=5000)
        self.open_catalogue()
        self.install("one", "https://app.vesko.io/pkg/First.AppImage")
        wait_until(lambda: os.path.exists(os.path.join(downloads_dir(), "First.AppImage")), interval=0.05,
                   what="the first download begun")
        self.install("two", "https://app.vesko.io/pkg/Second.AppImage")
        second = self.job("two")
        self.assertEqual(second, [{"veskoKorvelReply": 1, "op": "state", "key": "two", "state": "failed",
                                   "reason": "another install is in progress"}])
        self.platform.release("first")
        msgs = self.job("one")
        self.assertEqual(self.states(msgs), ["downloading", "verifying", "installing", "installed"])
        with open(os.path.join(applications_dir(), "First.AppImage"), "rb") as f:
            self.assertTrue(f.read() == first)
        self.assertEqual(self.package_requests("/pkg/Second.AppImage"), [])
        # Once the first is done a new install goes through.
        self.install("three", "https://app.vesko.io/pkg/Second.AppImage")
        self.assertEqual(self.states(self.job("three"))[-1], "installed")

    def test_a_reused_key_of_a_running_job_gets_no_state_of_its_own(self):
        first = os.urandom(150000)
        self.platform.route("/pkg/Reused.AppImage", body_b64=base64.b64encode(first).decode(),
                            hold_body="reused")
        self.platform.route("/pkg/Other.AppImage", size=5000)
        self.open_catalogue()
        self.install("one", "https://app.vesko.io/pkg/Reused.AppImage")
        wait_until(lambda: os.path.exists(os.path.join(downloads_dir(), "Reused.AppImage")), interval=0.05,
                   what="the first download begun")
        # The same key again, with another package and with an address that fails its test.
        self.install("one", "https://app.vesko.io/pkg/Other.AppImage")
        self.install("one", "http://elsewhere.test/x.AppImage")
        self.barrier()
        self.platform.release("reused")
        msgs = self.job("one")
        self.assertEqual(self.states(msgs), ["downloading", "verifying", "installing", "installed"], msgs)
        with open(os.path.join(applications_dir(), "Reused.AppImage"), "rb") as f:
            self.assertTrue(f.read() == first)
        self.assertEqual(self.package_requests("/pkg/Other.AppImage"), [])

    def test_another_window_never_mixes_into_a_running_job(self):
        # The main window's job is held in its body and then in pkexec; a
        # catalogue in a private window tries its own at each stage.
        second_path = "/app/korvel-desktop/second"
        self.platform.page(second_path, html=KORVEL_PAGE % {"body": ""})
        self.platform.route("/pkg/main_1.0.deb", size=150000, hold_body="main")
        self.platform.route("/pkg/Private.AppImage", size=6000)
        set_standin("pkexec", hold=True)
        self.open_catalogue()
        opened = self.platform.call("vesko_open_window", {"url": "https://app.vesko.io" + second_path,
                                                          "label": "private-k"},
                                    host="app.vesko.io", path="/app/korvel-desktop/")
        self.assertTrue(opened["ok"], opened)
        self.platform.wait_for_load(host="app.vesko.io", path=second_path)

        def private_install(key):
            self.post({"veskoKorvel": 1, "op": "install", "key": key,
                       "url": "https://app.vesko.io/pkg/Private.AppImage"}, path=second_path)
            return self.job(key, path=second_path)

        refused = [{"veskoKorvelReply": 1, "op": "state", "key": key, "state": "downloading"}
                   for key in ("p1", "p2")]
        self.install("main", "https://app.vesko.io/pkg/main_1.0.deb", kind="deb")
        wait_until(lambda: os.path.exists(os.path.join(downloads_dir(), "main_1.0.deb")), interval=0.05,
                   what="the main window's download begun")
        # While the main window's download is open ...
        msgs = private_install("p1")
        self.assertEqual(msgs, [refused[0], dict(refused[0], state="failed",
                                                 reason="another install is in progress")])
        # ... and while its install runs.
        self.platform.release("main")
        wait_until(lambda: records("pkexec"), interval=0.05, what="pkexec started")
        msgs = private_install("p2")
        self.assertEqual(msgs, [refused[1], dict(refused[1], state="failed",
                                                 reason="another install is in progress")])
        release_standin("pkexec")

        msgs = self.job("main")
        self.assertEqual(self.states(msgs), ["downloading", "verifying", "installing", "installed"], msgs)
        self.assertEqual(self.final(msgs)["path"], "")
        self.assertFalse(os.path.exists(os.path.join(applications_dir(), "Private.AppImage")))
        # Once the main window's job is over the private window's goes through.
        msgs = private_install("p3")
        self.assertEqual(self.states(msgs)[-1], "installed", msgs)
        self.assertEqual(self.final(msgs)["path"], os.path.join(applications_dir(), "Private.AppImage"))

    def test_a_download_whose_page_is_gone_holds_no_one_back(self):
        # The main window leaves its page while its download streams; the
        # download was that page's, so a private window may install at once.
        second_path = "/app/korvel-desktop/second"
        self.platform.page(second_path, html=KORVEL_PAGE % {"body": ""})
        self.platform.page("/app/korvel-desktop/next", html=KORVEL_PAGE % {"body": ""})
        self.platform.route("/pkg/Left.AppImage", size=150000, hold_body="left")
        self.platform.route("/pkg/Taker.AppImage", size=6000)
        self.open_catalogue()
        opened = self.platform.call("vesko_open_window", {"url": "https://app.vesko.io" + second_path,
                                                          "label": "private-k"},
                                    host="app.vesko.io", path="/app/korvel-desktop/")
        self.assertTrue(opened["ok"], opened)
        self.platform.wait_for_load(host="app.vesko.io", path=second_path)
        self.install("left", "https://app.vesko.io/pkg/Left.AppImage")
        wait_until(lambda: os.path.exists(os.path.join(downloads_dir(), "Left.AppImage")), interval=0.05,
                   what="the main window's download begun")
        self.platform.eval("location.href = '/app/korvel-desktop/next'; true",
                           host="app.vesko.io", path="/app/korvel-desktop/")
        self.platform.wait_for_load(host="app.vesko.io", path="/app/korvel-desktop/next")

        self.post({"veskoKorvel": 1, "op": "install", "key": "p1",
                   "url": "https://app.vesko.io/pkg/Taker.AppImage"}, path=second_path)
        msgs = self.job("p1", path=second_path)
        self.assertEqual(self.states(msgs), ["downloading", "verifying", "installing", "installed"], msgs)
        self.assertFalse(os.path.exists(os.path.join(applications_dir(), "Left.AppImage")))

    def test_installed_lists_appimages(self):
        apps = applications_dir()
        os.makedirs(apps, exist_ok=True)
        for name in ("Lister-1.2.3-x86_64.AppImage", "Notes.txt"):
            with open(os.path.join(apps, name), "w") as f:
                f.write("x")
        self.open_catalogue()
        self.post({"veskoKorvel": 1, "op": "installed", "id": {"n": 7}})
        reply = wait_until(lambda: self.replies(lambda m: m["op"] == "installed"), interval=0.1,
                           what="installed reply")[0]
        self.assertEqual(reply["keys"], ["veskoKorvelReply", "op", "id", "apps"])
        msg = reply["msg"]
        self.assertEqual(msg["id"], {"n": 7})
        listed = {a["key"]: a for a in msg["apps"]}
        self.assertNotIn("Notes.txt", listed)
        self.assertEqual(listed["Lister-1.2.3-x86_64.AppImage"], {
            "key": "Lister-1.2.3-x86_64.AppImage",
            "location": os.path.join(apps, "Lister-1.2.3-x86_64.AppImage"),
            "name": "Lister-1.2.3-x86_64",
            "version": "1.2.3",
        })

    def test_launch(self):
        apps = applications_dir()
        os.makedirs(apps, exist_ok=True)
        marker = os.path.join(os.environ.get("TMPDIR", "/tmp"), "vesko-launched")
        program = os.path.join(apps, "vesko-hello.AppImage")
        with open(program, "w") as f:
            f.write("#!/bin/sh\ntouch '%s'\n" % marker)
        os.chmod(program, 0o755)
        # A program elsewhere, reached through the downloads folder's name
        # (the sandbox's own folders carry the name, /tmp does not).
        elsewhere = tempfile.mkdtemp(prefix="korvel-stray-", dir="/tmp")
        self.addCleanup(shutil.rmtree, elsewhere, True)
        os.makedirs(downloads_dir(), mode=0o700, exist_ok=True)
        stray_marker = os.path.join(os.environ.get("TMPDIR", "/tmp"), "stray-launched")
        with open(os.path.join(elsewhere, "prog"), "w") as f:
            f.write("#!/bin/sh\ntouch '%s'\n" % stray_marker)
        os.chmod(os.path.join(elsewhere, "prog"), 0o755)
        through = os.path.join(downloads_dir(), os.path.relpath(os.path.join(elsewhere, "prog"), downloads_dir()))
        cases = [
            # (request fields, error or None)
            ({"id": 1}, "not a Vesko program"),
            ({"id": 2, "path": os.path.join(apps, "vesko-missing.AppImage")}, "not installed"),
            ({"id": 4, "path": through}, "not a Vesko program"),
            ({"id": 3, "path": '"%s"' % program}, None),
        ]
        self.open_catalogue()
        for fields, error in cases:
            with self.subTest(fields=fields):
                self.post(dict({"veskoKorvel": 1, "op": "launch"}, **fields))
                reply = wait_until(lambda: [d for d in self.replies(lambda m: m["op"] == "launched")
                                            if d["msg"]["id"] == fields["id"]], 15, 0.1,
                                   "launched reply")[0]
                if error is None:
                    self.assertEqual(reply["keys"], ["veskoKorvelReply", "op", "id"])
                else:
                    self.assertEqual(reply["keys"], ["veskoKorvelReply", "op", "id", "error"])
                    self.assertEqual(reply["msg"]["error"], error)
        wait_until(lambda: os.path.exists(marker), interval=0.05, what="the launched program ran")
        self.assertIn("/vesko-korvel/../", through)
        self.assertFalse(os.path.exists(stray_marker))

    def test_hello_and_requests_that_are_ignored(self):
        self.platform.page("/app/korvel-desktop/frame", script=FRAME_SCRIPT)
        self.platform.page("/app/korvel-desktop/", html=KORVEL_PAGE % {
            "body": '<iframe src="/app/korvel-desktop/frame"></iframe>'})
        self.open_catalogue()
        self.platform.wait_for_data(kind="frame-posted")
        # The hello sent at load, and nothing for the frame's requests.
        wait_until(lambda: self.replies(lambda m: m["op"] == "hello"), interval=0.1, what="hello at load")
        for request in ({"veskoKorvel": "1", "op": "installed", "id": "text-flag"},
                        {"veskoKorvel": 2, "op": "installed", "id": "two"},
                        {"op": "installed", "id": "no-flag"},
                        {"veskoKorvel": 1, "op": "unknown", "id": "unknown", "key": "unknown"}):
            self.post(request)
        self.barrier()
        ops = [(d["msg"]["op"], d["msg"].get("id")) for d in self.replies()]
        self.assertEqual(ops, [("hello", None), ("hello", None)])
        self.assertEqual(self.replies()[0]["msg"], {"veskoKorvelReply": 1, "op": "hello", "ok": True})

    def test_inactive_outside_the_catalogue_path(self):
        cases = [
            ("https://app.vesko.io/app/korvel-desktop", True),
            ("https://app.vesko.io/app/korvel-desktop/apps/1", True),
            ("https://app.vesko.io/app/korvel-desktops", False),
            ("https://app.vesko.io/app/other", False),
        ]
        for url, active in cases:
            with self.subTest(url=url):
                self.platform.reset()
                path = urllib.parse.urlsplit(url).path
                self.platform.page(path, html=KORVEL_PAGE % {"body": ""})
                self.open_catalogue(url)
                if active:
                    self.post({"veskoKorvel": 1, "op": "hello"}, path=path)
                    wait_until(lambda: len(self.replies()) >= 2, interval=0.1, what="two hellos")
                else:
                    # The bridge answers a hello at once, from its message
                    # listener: a marker posted after the hello, and one more
                    # posted when that arrives, come after any answer.
                    rep = self.platform.run_in_page(HELLO_UNANSWERED, host="app.vesko.io", path=path)
                    self.assertEqual(rep.get("value"), 0, rep)
                    self.assertEqual(self.replies(), [])
                self.prog.stop()


if __name__ == "__main__":
    main()
