#!/usr/bin/python3
"""Checks of the sandbox itself (no vesko-sleep needed): names, TLS trust,
the keyring, the display, the stand-ins and the fake platform's behaviours."""

import http.client
import json
import os
import shutil
import socket
import ssl
import stat
import subprocess
import sys
import threading
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import (Platform, records, set_standin, clear_standins, release_standin,  # noqa: E402
                     wait_for_records, x11)

HOSTS = ["vesko.io", "app.vesko.io", "api.vesko.io", "sub.vesko.io", "deep.sub.vesko.io",
         "other.test", "sub.other.test", "notvesko.io"]


def fetch(url, data=None, method=None, headers=None, timeout=10):
    req = urllib.request.Request(url, data=data, method=method, headers=headers or {})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return r.status, dict(r.headers), r.read()
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read()


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *a, **k):
        return None


@unittest.skipUnless(harness.in_sandbox(), "needs tests/e2e/sandbox.sh")
class Environment(unittest.TestCase):
    def test_private_folders(self):
        sb = os.environ["VESKO_SANDBOX"]
        for var in ("HOME", "TMPDIR", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                    "XDG_DATA_HOME"):
            with self.subTest(var=var):
                self.assertTrue(os.environ[var].startswith(sb + "/"), os.environ[var])
                self.assertTrue(os.path.isdir(os.environ[var]))
        self.assertEqual(stat.S_IMODE(os.stat(os.environ["XDG_RUNTIME_DIR"]).st_mode), 0o700)
        self.assertEqual(os.environ.get("NO_AT_BRIDGE"), "1")

    def test_names_reach_loopback_and_nothing_else(self):
        for h in HOSTS:
            with self.subTest(host=h):
                self.assertEqual(socket.gethostbyname(h), "127.0.0.1")
        t0 = time.monotonic()
        with self.assertRaises(OSError):
            socket.getaddrinfo("example.com", 443)
        self.assertLess(time.monotonic() - t0, 5)
        with self.assertRaises(OSError):
            socket.create_connection(("192.0.2.1", 443), timeout=3)

    def test_display_and_window_manager(self):
        self.assertTrue(os.environ.get("DISPLAY"))
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True,
                             text=True, timeout=10).stdout
        self.assertIn("window id", out)
        w, h = x11.screen_size()
        self.assertGreater(w, 1280)
        self.assertGreater(h, 800)

    def test_keyring_stores_and_finds_a_secret(self):
        attrs = ["service", "io.vesko.desktop.signin", "username", "sandbox-check", "target", "default"]
        subprocess.run(["secret-tool", "store", "--label=check"] + attrs, input=b"s3cr3t",
                       check=True, timeout=20)
        out = subprocess.run(["secret-tool", "lookup"] + attrs, capture_output=True, timeout=20)
        self.assertEqual(out.stdout, b"s3cr3t")
        subprocess.run(["secret-tool", "clear"] + attrs, check=True, timeout=20)
        out = subprocess.run(["secret-tool", "lookup"] + attrs, capture_output=True, timeout=20)
        self.assertEqual(out.stdout, b"")


@unittest.skipUnless(harness.in_sandbox(), "needs tests/e2e/sandbox.sh")
class Tls(unittest.TestCase):
    def test_every_host_verifies_with_the_system_bundle(self):
        for h in HOSTS:
            with self.subTest(host=h):
                status, _, body = fetch("https://%s/some/page" % h)
                self.assertEqual(status, 200)
                self.assertIn(b"/__harness.js", body)

    def test_curl_verifies_too(self):
        if shutil.which("curl") is None:
            self.skipTest("no curl")
        out = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}",
                              "https://app.vesko.io/app/sleep"], capture_output=True, text=True,
                             timeout=20)
        self.assertEqual(out.stdout, "200", out.stderr)

    def test_a_name_outside_the_certificate_fails(self):
        # The server's certificate does not name this host: verification is
        # really on, not merely the bundle accepted.
        ctx = ssl.create_default_context()
        with self.assertRaises(ssl.SSLCertVerificationError):
            with socket.create_connection(("127.0.0.1", 443), timeout=5) as s:
                with ctx.wrap_socket(s, server_hostname="unknown.example"):
                    pass


@unittest.skipUnless(harness.in_sandbox(), "needs tests/e2e/sandbox.sh")
class StandIns(unittest.TestCase):
    def setUp(self):
        clear_standins()

    def test_records_argv_and_env(self):
        env = dict(os.environ, WEBKIT_DISABLE_DMABUF_RENDERER="0", VESKO_X="y", OTHER="z")
        subprocess.run(["spd-say", "-l", "en", "hello world"], env=env, check=True, timeout=10)
        rec = records("spd-say")
        self.assertEqual(len(rec), 1)
        self.assertEqual(rec[0]["argv"], ["spd-say", "-l", "en", "hello world"])
        self.assertEqual(rec[0]["env"]["WEBKIT_DISABLE_DMABUF_RENDERER"], "0")
        self.assertEqual(rec[0]["env"]["VESKO_X"], "y")
        self.assertNotIn("OTHER", rec[0]["env"])
        self.assertIn("time", rec[0])
        self.assertIn("cwd", rec[0])

    def test_which_finds_the_stand_ins(self):
        for name in ("spd-say", "pkexec", "apt-get", "xdg-open"):
            with self.subTest(name=name):
                out = subprocess.run(["which", name], capture_output=True, text=True, timeout=10)
                self.assertEqual(out.stdout.strip(), os.path.join(harness.HERE, "standins", name))

    def test_exit_knob(self):
        set_standin("xdg-open", exit=4)
        r = subprocess.run(["xdg-open", "/tmp/x.AppImage"], timeout=10)
        self.assertEqual(r.returncode, 4)
        self.assertEqual(records("xdg-open")[0]["argv"], ["xdg-open", "/tmp/x.AppImage"])

    def test_pkexec_runs_its_command(self):
        set_standin("apt-get", exit=100)
        r = subprocess.run(["pkexec", "apt-get", "install", "-y", "/tmp/a.deb"], timeout=20)
        self.assertEqual(r.returncode, 100)
        self.assertEqual(records("pkexec")[0]["argv"], ["pkexec", "apt-get", "install", "-y", "/tmp/a.deb"])
        self.assertEqual(records("apt-get")[0]["argv"], ["apt-get", "install", "-y", "/tmp/a.deb"])

    def test_hold_knob_waits_for_the_release(self):
        set_standin("xdg-open", hold=True, exit=3)
        p = subprocess.Popen(["xdg-open", "/tmp/held.AppImage"])
        try:
            wait_for_records("xdg-open")
            self.assertIsNone(p.poll())
            release_standin("xdg-open")
            self.assertEqual(p.wait(30), 3)
        finally:
            p.kill()
            p.wait()

    def test_pkexec_exit_knob_stops_before_the_command(self):
        set_standin("pkexec", exit=126)
        r = subprocess.run(["pkexec", "apt-get", "install", "-y", "/tmp/a.deb"], timeout=20)
        self.assertEqual(r.returncode, 126)
        self.assertEqual(records("apt-get"), [])


@unittest.skipUnless(harness.in_sandbox(), "needs tests/e2e/sandbox.sh")
class FakePlatform(unittest.TestCase):
    def setUp(self):
        self.p = Platform()
        self.p.reset()

    def post_json(self, url, obj, headers=None):
        h = {"Content-Type": "application/json"}
        h.update(headers or {})
        return fetch(url, data=json.dumps(obj).encode(), method="POST", headers=h)

    def test_default_sign_in_answers(self):
        s, _, b = self.post_json("https://app.vesko.io/api/auth/refresh", {"refreshToken": "r"})
        j = json.loads(b)
        self.assertEqual(s, 200)
        self.assertIsInstance(j["token"], str)
        self.assertGreaterEqual(len(j["refreshToken"]), 16)
        s, _, b = self.post_json("https://app.vesko.io/api/sso/ticket", {"panel": "wyla-desktop"},
                                 {"Authorization": "Bearer a"})
        self.assertGreaterEqual(len(json.loads(b)["ticket"]), 16)
        s, _, b = self.post_json("https://app.vesko.io/api/sso/client-session", {"ticket": "t" * 16})
        j = json.loads(b)
        self.assertEqual(j["user"]["id"], "user-1")
        self.assertIn("token", j)
        self.assertIn("refreshToken", j)
        s, _, b = self.post_json("https://app.vesko.io/api/auth/logout", {"everywhere": True, "refreshToken": "r"})
        self.assertEqual((s, json.loads(b)), (200, {}))
        log = self.p.requests(path="/api/sso/ticket")
        self.assertEqual(log[0]["headers"]["Authorization"], "Bearer a")
        self.assertEqual(json.loads(log[0]["body"]), {"panel": "wyla-desktop"})

    def test_session_redirect_sets_cookie(self):
        opener = urllib.request.build_opener(NoRedirect)
        try:
            opener.open("https://app.vesko.io/api/sso/session?ticket=abcdefghijklmnop&next=%2Fapp%2Fsleep%3Fa%3D1",
                        timeout=10)
            self.fail("expected a redirect")
        except urllib.error.HTTPError as e:
            self.assertEqual(e.code, 302)
            self.assertEqual(e.headers["Location"], "/app/sleep?a=1")
            self.assertRegex(e.headers["Set-Cookie"], r"^vesko_session=sess-[0-9a-f]+; Secure; Path=/$")

    def test_route_override_times_and_host(self):
        self.p.route("/api/auth/refresh", status=403, body="no", times=1, host="app.vesko.io")
        s, _, b = self.post_json("https://app.vesko.io/api/auth/refresh", {})
        self.assertEqual((s, b), (403, b"no"))
        s, _, _ = self.post_json("https://app.vesko.io/api/auth/refresh", {})
        self.assertEqual(s, 200)
        self.p.route("/pkg/", prefix=True, size=5000, headers={"X-Size": "5000"})
        s, h, b = fetch("https://vesko.io/pkg/a.deb")
        self.assertEqual((s, len(b), h["X-Size"]), (200, 5000, "5000"))

    def test_body_stalls_after_headers(self):
        # The headers arrive while the body is still held back.
        self.p.route("/held", json_body={"ok": 1}, hold_body="body")
        ctx = ssl.create_default_context()
        conn = http.client.HTTPSConnection("app.vesko.io", 443, context=ctx, timeout=30)
        self.addCleanup(conn.close)
        conn.request("GET", "/held")
        r = conn.getresponse()
        self.assertEqual(r.status, 200)
        self.assertEqual(self.p.held("body"), {"name": "body", "reached": 1, "waiting": 1, "released": False})
        self.p.release("body")
        self.assertEqual(json.loads(r.read()), {"ok": 1})
        # A body delay stalls it at least that long.
        self.p.route("/slow", json_body={"ok": 2}, delay_body_ms=1500)
        t0 = time.monotonic()
        conn.request("GET", "/slow")
        r = conn.getresponse()
        body = r.read()
        self.assertGreater(time.monotonic() - t0, 1.4)
        self.assertEqual(json.loads(body), {"ok": 2})

    def test_held_headers_wait_for_their_release(self):
        self.p.route("/late-held", body="x", hold_headers="h")
        got = []
        t = threading.Thread(target=lambda: got.append(fetch("https://app.vesko.io/late-held", timeout=30)))
        t.start()
        self.p.wait_for_held("h")
        self.assertEqual(got, [])
        self.assertEqual(self.p.held("h")["waiting"], 1)
        self.p.release("h")
        t.join(30)
        self.assertEqual(got[0][0], 200)
        self.assertEqual(self.p.held("h")["waiting"], 0)
        # Released stays released.
        self.assertEqual(fetch("https://app.vesko.io/late-held")[0], 200)
        self.assertEqual(self.p.held("h")["reached"], 2)

    def test_reset_lets_held_answers_go(self):
        self.p.route("/parked", body="x", hold_headers="parked")
        got = []
        t = threading.Thread(target=lambda: got.append(fetch("https://app.vesko.io/parked", timeout=30)))
        t.start()
        self.p.wait_for_held("parked")
        self.p.reset()
        t.join(30)
        self.assertEqual(got[0][0], 200)
        self.assertEqual(self.p.held("parked"), {"name": "parked", "reached": 0, "waiting": 0, "released": False})

    def test_headers_delay(self):
        self.p.route("/late", body="x", delay_headers_ms=800)
        t0 = time.monotonic()
        s, _, _ = fetch("https://app.vesko.io/late")
        self.assertEqual(s, 200)
        self.assertGreater(time.monotonic() - t0, 0.75)

    def test_dropped_connection(self):
        self.p.route("/drop", drop=True)
        with self.assertRaises((urllib.error.URLError, http.client.HTTPException, OSError)):
            fetch("https://app.vesko.io/drop")

    def test_pages_and_reports(self):
        self.p.page("/app/sleep", script="var a = '</script>';", title="T & x")
        s, _, b = fetch("https://app.vesko.io/app/sleep?standalone=1")
        self.assertIn(b"<title>T &amp; x</title>", b)
        self.assertIn(b"<\\/script>", b)
        self.assertIn(b'<script src="/__harness.js"></script>', b)
        s, h, _ = fetch("https://other.test/__report", method="OPTIONS",
                        headers={"Origin": "https://app.vesko.io",
                                 "Access-Control-Request-Method": "POST"})
        self.assertEqual(s, 204)
        self.assertEqual(h["Access-Control-Allow-Origin"], "https://app.vesko.io")
        fetch("https://other.test/__report", data=json.dumps({"href": "h", "data": {"kind": "x"}}).encode(),
              method="POST", headers={"Origin": "https://app.vesko.io"})
        rep = self.p.wait_for_data(kind="x")
        self.assertEqual(rep, {"kind": "x"})
        self.assertEqual(self.p.reports()[0]["host"], "other.test")

    def test_plain_http(self):
        s, _, b = fetch("http://app.vesko.io/app/sleep")
        self.assertEqual(s, 200)
        self.assertEqual(self.p.requests(path="/app/sleep")[0]["scheme"], "http")


def webkit_available():
    try:
        import gi
        gi.require_version("Gtk", "3.0")
        gi.require_version("WebKit2", "4.1")
        from gi.repository import Gtk, WebKit2  # noqa: F401
        return True
    except (ImportError, ValueError):
        return False


@unittest.skipUnless(harness.in_sandbox(), "needs tests/e2e/sandbox.sh")
@unittest.skipUnless(webkit_available(), "no WebKit2 GObject bindings")
class WebKitReachesThePlatform(unittest.TestCase):
    """A plain WebKitGTK view (the library the program uses) loads a page
    over HTTPS, with a cross-origin frame, and both report back."""

    def test_page_and_frame_report(self):
        p = Platform()
        p.reset()
        script = r"""
import sys, gi
gi.require_version("Gtk", "3.0"); gi.require_version("WebKit2", "4.1")
from gi.repository import Gtk, WebKit2
w = Gtk.Window(); v = WebKit2.WebView(); w.add(v); w.show_all()
v.load_uri(sys.argv[1])
Gtk.main()
"""
        proc = subprocess.Popen([sys.executable, "-c", script,
                                 "https://app.vesko.io/__embed?src=https%3A%2F%2Fother.test%2Fframe"])
        try:
            top = p.wait_for_load(host="app.vesko.io", top=True)
            frame = p.wait_for_load(host="other.test", top=False)
            self.assertEqual(top["data"]["shell"], "undefined")
            self.assertEqual(frame["data"]["href"], "https://other.test/frame")
        finally:
            proc.kill()
            proc.wait()


if __name__ == "__main__":
    unittest.main(verbosity=2)
