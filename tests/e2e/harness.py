"""Helpers for the end-to-end tests (Python standard library only).

The tests run inside tests/e2e/sandbox.sh, which provides the display, the
keyring, the fake platform and the recording stand-ins. This module drives
them:

    from harness import Platform, Program, E2ETestCase, x11

    class MainWindow(E2ETestCase):
        def test_title(self):
            self.platform.page("/app/sleep", script="__t.call('window.title')")
            prog = self.start_program(env={"LANG": "fa_IR.UTF-8"})
            rep = self.platform.wait_for_call("window.title")
            ...
"""

import ctypes
import ctypes.util
import json
import os
import re
import signal
import subprocess
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
PANEL_HOST = "app.vesko.io"
PANEL_URL = "https://app.vesko.io/app/sleep?standalone=1&sv=1.0.0.9"

DEFAULT_TIMEOUT = float(os.environ.get("VESKO_E2E_TIMEOUT", "60"))


class WaitTimeout(AssertionError):
    """A wait ran out of time; the message says what was awaited."""


def wait_until(fn, timeout=DEFAULT_TIMEOUT, interval=0.05, what="condition"):
    """Call fn until it returns something truthy; return that value."""
    end = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = fn()
            if value:
                return value
        except Exception as e:  # the awaited thing may not exist yet
            last_error = e
        if time.monotonic() >= end:
            extra = " (last error: %r)" % (last_error,) if last_error else ""
            raise WaitTimeout("timed out after %.1fs waiting for %s%s" % (timeout, what, extra))
        time.sleep(interval)


def in_sandbox():
    return bool(os.environ.get("VESKO_SANDBOX")) and bool(os.environ.get("FAKE_PLATFORM_CONTROL"))


# ---------------------------------------------------------------------------
# The fake platform's control API.

class Platform:
    def __init__(self, control=None):
        self.control = control or os.environ.get("FAKE_PLATFORM_CONTROL", "http://127.0.0.1:8079")

    def _request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode("utf-8")
        req = urllib.request.Request(self.control + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as r:
            return json.loads(r.read().decode("utf-8"))

    def reset(self):
        """Forget every route, page, eval, log entry and report."""
        return self._request("POST", "/reset", {})

    def clear(self):
        """Forget the log and the reports only."""
        return self._request("POST", "/clear", {})

    def route(self, path, status=200, body=None, json_body=None, headers=None, host=None,
              method=None, delay_headers_ms=0, delay_body_ms=0, times=None, prefix=False,
              size=None, body_b64=None, drop=False, hold_headers=None, hold_body=None):
        """Override the answer for a path (newest route wins).

        body: text; json_body: a value sent as JSON; size: a generated body of
        that many bytes; body_b64: binary; drop: close the connection without
        an answer. times: answer this way that many times, then fall back.
        hold_headers / hold_body: the name of a hold at which the answer
        waits (before its headers / after them) until release(name).
        """
        r = {"path": path, "status": status, "headers": headers or {},
             "delay_headers_ms": delay_headers_ms, "delay_body_ms": delay_body_ms}
        if body is not None:
            r["body"] = body
        if json_body is not None:
            r["json"] = json_body
        if size is not None:
            r["size"] = size
        if body_b64 is not None:
            r["body_b64"] = body_b64
        if host:
            r["host"] = host
        if method:
            r["method"] = method
        if times is not None:
            r["times"] = times
        if prefix:
            r["prefix"] = True
        if drop:
            r["drop"] = True
        if hold_headers:
            r["hold_headers"] = hold_headers
        if hold_body:
            r["hold_body"] = hold_body
        return self._request("POST", "/route", r)

    def release(self, name):
        """Let every answer held at `name` go on, now and from now on."""
        return self._request("POST", "/release", {"name": name})

    def held(self, name):
        """{reached, waiting, released}: answers that came to the hold, and
        those still waiting there."""
        return self._request("GET", "/held?name=" + urllib.parse.quote(name))

    def wait_for_held(self, name, count=1, timeout=DEFAULT_TIMEOUT):
        """Wait until `count` answers have come to the hold `name` (with a
        body hold: their headers are out)."""
        return wait_until(lambda: self.held(name)["reached"] >= count, timeout, 0.05,
                          "%d answer(s) at hold %r" % (count, name))

    def page(self, path, script="", html=None, host=None, title=None):
        """Set the page script (run after the harness script) for a path."""
        p = {"path": path, "script": script}
        if html is not None:
            p["html"] = html
        if host:
            p["host"] = host
        if title is not None:
            p["title"] = title
        return self._request("POST", "/page", p)

    def eval(self, script, host=None, path=None, top=True):
        """Queue a script for a live page (polled by the harness script).

        Returns the job id; wait_for_eval(id) gives its report."""
        job = {"script": script, "top": top}
        if host:
            job["host"] = host
        if path:
            job["path"] = path
        return self._request("POST", "/eval", job)["id"]

    def log(self, since=0):
        return self._request("GET", "/log?since=%d" % since)

    def reports(self, since=0):
        return self._request("GET", "/reports?since=%d" % since)

    def requests(self, path=None, method=None, host=None):
        out = []
        for e in self.log():
            if path is not None and e["path"] != path:
                continue
            if method is not None and e["method"] != method:
                continue
            if host is not None and e["host"] != host:
                continue
            out.append(e)
        return out

    # Waiting ------------------------------------------------------------
    def wait_for_report(self, pred, timeout=DEFAULT_TIMEOUT, what="a report"):
        """Wait for a report {host, href, top, data} for which pred is true."""
        def find():
            for r in self.reports():
                try:
                    if pred(r):
                        return r
                except (KeyError, TypeError):
                    continue
            return None
        try:
            return wait_until(find, timeout, 0.1, what)
        except WaitTimeout as e:
            raise WaitTimeout("%s; reports so far: %s" % (e, json.dumps(self.reports())[:4000]))

    def wait_for_data(self, timeout=DEFAULT_TIMEOUT, what=None, **match):
        """Wait for a report whose data has all the given key/values."""
        def pred(r):
            d = r.get("data") or {}
            return isinstance(d, dict) and all(d.get(k) == v for k, v in match.items())
        return self.wait_for_report(pred, timeout, what or "report with %r" % (match,))["data"]

    def wait_for_load(self, host=None, path=None, top=True, timeout=DEFAULT_TIMEOUT):
        """Wait for the harness script's load report; returns the whole report."""
        def pred(r):
            d = r.get("data") or {}
            if d.get("kind") != "load":
                return False
            if top is not None and bool(d.get("top")) != top:
                return False
            if host is not None and r.get("host") != host:
                return False
            if path is not None and urllib.parse.urlsplit(d.get("href") or "").path != path:
                return False
            return True
        return self.wait_for_report(pred, timeout, "page load (host=%s path=%s)" % (host, path))

    def wait_for_call(self, name, tag=None, timeout=DEFAULT_TIMEOUT):
        """Wait for the report of window.__t.call(name, args, tag)."""
        def pred(r):
            d = r.get("data") or {}
            return d.get("kind") == "call" and d.get("name") == name and (tag is None or d.get("tag") == tag)
        return self.wait_for_report(pred, timeout, "call %s (tag %s)" % (name, tag))["data"]

    def wait_for_eval(self, job_id, timeout=DEFAULT_TIMEOUT):
        def pred(r):
            d = r.get("data") or {}
            return d.get("kind") == "eval" and d.get("id") == job_id
        return self.wait_for_report(pred, timeout, "eval %s" % job_id)["data"]

    def run_in_page(self, script, host=None, path=None, timeout=DEFAULT_TIMEOUT):
        """Run a script in a live page and give its report {ok, value|error}."""
        return self.wait_for_eval(self.eval(script, host=host, path=path), timeout)

    def call(self, name, args=None, host=None, path=None, timeout=DEFAULT_TIMEOUT):
        """Invoke a command from a live page; gives {name, ok, value|error}."""
        script = "window.__t.call(%s, %s).then(function (r) { return r; })" % (
            json.dumps(name), json.dumps(args if args is not None else {}))
        rep = self.run_in_page(script, host=host, path=path, timeout=timeout)
        if not rep.get("ok"):
            raise AssertionError("page script failed: %r" % (rep,))
        return rep["value"]

    def wait_for_request(self, path, method=None, host=None, timeout=DEFAULT_TIMEOUT):
        return wait_until(lambda: (self.requests(path, method, host) or [None])[0], timeout, 0.1,
                          "request %s %s" % (method or "", path))



# ---------------------------------------------------------------------------
# Recording stand-ins.

def record_dir():
    return os.environ.get("VESKO_RECORD_DIR", "/tmp")


def records(name):
    """Calls of a stand-in so far: a list of {argv, cwd, env, time, pid, ppid}."""
    path = os.path.join(record_dir(), name + ".jsonl")
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


def set_standin(name, exit=None, stdout=None, stderr=None, sleep_ms=None, hang_arg=None, hold=None):
    """Tune a stand-in's behaviour; None leaves a knob as it is. hold=True:
    each call, once recorded, waits for release_standin(name)."""
    for suffix, value in (("exit", exit), ("stdout", stdout), ("stderr", stderr), ("sleep_ms", sleep_ms),
                          ("hang_arg", hang_arg), ("hold", 1 if hold else None)):
        if value is None:
            continue
        with open(os.path.join(record_dir(), "%s.%s" % (name, suffix)), "w", encoding="utf-8") as f:
            f.write(str(value))


def release_standin(name):
    """Let the calls of a stand-in set to hold go on, now and from now on."""
    with open(os.path.join(record_dir(), name + ".released"), "w", encoding="utf-8") as f:
        f.write("1")


def clear_standins():
    """Forget all records and knobs."""
    d = record_dir()
    for n in os.listdir(d) if os.path.isdir(d) else []:
        if n.split(".")[0] in ("spd-say", "pkexec", "apt-get", "xdg-open"):
            try:
                os.unlink(os.path.join(d, n))
            except FileNotFoundError:
                pass


def wait_for_records(name, count=1, timeout=DEFAULT_TIMEOUT):
    return wait_until(lambda: len(records(name)) >= count and records(name), timeout, 0.05,
                      "%d record(s) of %s" % (count, name))


# ---------------------------------------------------------------------------
# The program under test.

def program_path():
    p = os.environ.get("VESKO_BIN")
    if not p:
        raise unittest.SkipTest("VESKO_BIN is not set")
    return p


class Program:
    """One run of the vesko-sleep binary, stderr captured to a file."""

    _count = 0

    def __init__(self, args=(), env=None, unset=(), binary=None, clean_locale=True, cwd=None):
        Program._count += 1
        self.binary = binary or program_path()
        tmp = os.environ.get("TMPDIR", "/tmp")
        self.stderr_path = os.path.join(tmp, "vesko-sleep-%d-%d.stderr" % (os.getpid(), Program._count))
        self.stdout_path = os.path.join(tmp, "vesko-sleep-%d-%d.stdout" % (os.getpid(), Program._count))
        e = dict(os.environ)
        if clean_locale:
            for k in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"):
                e.pop(k, None)
        for k in unset:
            e.pop(k, None)
        e.update(env or {})
        self.env = e
        self.args = list(args)
        self._err = open(self.stderr_path, "wb")
        self._out = open(self.stdout_path, "wb")
        self.proc = subprocess.Popen([self.binary] + self.args, env=e, stdin=subprocess.DEVNULL,
                                     stdout=self._out, stderr=self._err, cwd=cwd,
                                     start_new_session=True)

    @property
    def pid(self):
        return self.proc.pid

    def running(self):
        return self.proc.poll() is None

    def returncode(self):
        return self.proc.poll()

    def wait(self, timeout=DEFAULT_TIMEOUT):
        """Wait for the process to end; gives its exit status (negative: signal)."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise WaitTimeout("vesko-sleep still running after %.1fs" % timeout)

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stderr_lines(self):
        return self.stderr().splitlines()

    def wait_for_stderr(self, pattern, timeout=DEFAULT_TIMEOUT):
        """Wait for a stderr line matching a regular expression; gives the line."""
        rx = re.compile(pattern)

        def find():
            for line in self.stderr_lines():
                if rx.search(line):
                    return line
            if not self.running():
                raise WaitTimeout("vesko-sleep ended (status %s) before a line matching %r; stderr:\n%s"
                                  % (self.returncode(), pattern, self.stderr()))
            return None
        try:
            return wait_until(find, timeout, 0.05, "stderr line %r" % pattern)
        except WaitTimeout as e:
            raise WaitTimeout("%s; stderr:\n%s" % (e, self.stderr()[-4000:]))

    def children(self):
        """Pids of every descendant process (WebKit's web and network processes...)."""
        return descendants(self.pid)

    def web_processes(self):
        """Pids of WebKit's web processes (inside their sandbox, if any)."""
        out = []
        for pid in self.children():
            try:
                with open("/proc/%d/comm" % pid) as f:
                    if f.read().strip() == "WebKitWebProces":
                        out.append(pid)
            except OSError:
                continue
        return out

    def child_environ(self, comm_contains="WebKitWebProces"):
        """Environment of a descendant whose command name contains the text."""
        for pid in self.children():
            try:
                with open("/proc/%d/comm" % pid) as f:
                    comm = f.read().strip()
                if comm_contains not in comm:
                    with open("/proc/%d/cmdline" % pid, "rb") as f:
                        if comm_contains.encode() not in f.read():
                            continue
                return read_environ(pid)
            except OSError:
                continue
        return None

    def environ(self):
        return read_environ(self.pid)

    def stop(self, timeout=5):
        """End the program and everything it started; gives its exit status."""
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                pass
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            pass
        for f in (self._err, self._out):
            try:
                f.close()
            except OSError:
                pass
        return self.proc.returncode


def descendants(root):
    """Pids of every descendant process of `root`."""
    kids = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        kids.setdefault(ppid, []).append(int(name))
    out, todo = [], [root]
    while todo:
        p = todo.pop()
        for c in kids.get(p, []):
            out.append(c)
            todo.append(c)
    return out


def read_environ(pid):
    with open("/proc/%d/environ" % pid, "rb") as f:
        raw = f.read()
    env = {}
    for item in raw.split(b"\0"):
        if b"=" in item:
            k, v = item.split(b"=", 1)
            env[k.decode("utf-8", "replace")] = v.decode("utf-8", "replace")
    return env


def run_program(args=(), env=None, unset=(), timeout=DEFAULT_TIMEOUT, clean_locale=True):
    """Run vesko-sleep to its end (command-line modes); gives (status, stdout, stderr)."""
    p = Program(args=args, env=env, unset=unset, clean_locale=clean_locale)
    try:
        status = p.wait(timeout)
    finally:
        p.stop()
    return status, p.stdout(), p.stderr()


# ---------------------------------------------------------------------------
# X11 helpers (xdotool, xprop, xwininfo, import).

class x11:
    @staticmethod
    def _run(*cmd, check=True):
        r = subprocess.run(list(cmd), stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=15)
        if check and r.returncode != 0:
            raise RuntimeError("%s failed (%d): %s" % (" ".join(cmd), r.returncode,
                                                      r.stderr.decode("utf-8", "replace")))
        return r.stdout.decode("utf-8", "replace")

    @staticmethod
    def windows(pid=None, name=None, visible_only=True):
        """Window ids (ints) by process id and/or title regular expression."""
        cmd = ["xdotool", "search"]
        if visible_only:
            cmd.append("--onlyvisible")
        if pid is not None:
            cmd += ["--pid", str(pid)]
        if name is not None:
            cmd += ["--name", name]
        elif pid is None:
            cmd += ["--name", ""]
        out = x11._run(*cmd, check=False)
        return [int(w) for w in out.split() if w.strip().isdigit()]

    @staticmethod
    def wait_for_window(pid=None, name=None, timeout=DEFAULT_TIMEOUT, visible_only=True):
        """The first (top-level, titled) window of the process; gives its id."""
        def find():
            for w in x11.windows(pid=pid, name=name, visible_only=visible_only):
                # GTK makes a few helper windows; the main one carries a title.
                if x11.title(w) is not None:
                    return w
            return None
        return wait_until(find, timeout, 0.1, "a window (pid=%s name=%s)" % (pid, name))

    @staticmethod
    def prop(wid, name):
        out = x11._run("xprop", "-id", str(wid), name, check=False)
        return out.strip()

    @staticmethod
    def title(wid):
        """The window's _NET_WM_NAME (UTF-8), else WM_NAME; None when it has none."""
        for atom in ("_NET_WM_NAME", "WM_NAME"):
            out = x11.prop(wid, atom)
            m = re.match(r'^[^=]*=\s*"(.*)"\s*$', out, re.S)
            if m:
                return decode_xprop_string(m.group(1))
        return None

    @staticmethod
    def wm_name(wid):
        out = x11.prop(wid, "WM_NAME")
        m = re.match(r'^[^=]*=\s*"(.*)"\s*$', out, re.S)
        return decode_xprop_string(m.group(1)) if m else None

    @staticmethod
    def net_wm_name(wid):
        out = x11.prop(wid, "_NET_WM_NAME")
        m = re.match(r'^[^=]*=\s*"(.*)"\s*$', out, re.S)
        return decode_xprop_string(m.group(1)) if m else None

    @staticmethod
    def state(wid):
        """The atoms of _NET_WM_STATE, e.g. ['_NET_WM_STATE_MAXIMIZED_VERT', ...]."""
        out = x11.prop(wid, "_NET_WM_STATE")
        if "=" not in out:
            return []
        return [a.strip() for a in out.split("=", 1)[1].split(",") if a.strip()]

    @staticmethod
    def is_maximized(wid):
        s = x11.state(wid)
        return "_NET_WM_STATE_MAXIMIZED_VERT" in s and "_NET_WM_STATE_MAXIMIZED_HORZ" in s

    @staticmethod
    def size_hints(wid):
        """WM_NORMAL_HINTS as a dict, e.g. {'min': (480, 360)}."""
        out = x11._run("xprop", "-id", str(wid), "WM_NORMAL_HINTS", check=False)
        hints = {}
        m = re.search(r"minimum size:\s*(\d+) by (\d+)", out)
        if m:
            hints["min"] = (int(m.group(1)), int(m.group(2)))
        m = re.search(r"maximum size:\s*(\d+) by (\d+)", out)
        if m:
            hints["max"] = (int(m.group(1)), int(m.group(2)))
        return hints

    @staticmethod
    def geometry(wid):
        """(x, y, width, height) of the window."""
        out = x11._run("xdotool", "getwindowgeometry", "--shell", str(wid))
        v = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])

    @staticmethod
    def screen_size():
        out = x11._run("xdpyinfo")
        m = re.search(r"dimensions:\s*(\d+)x(\d+) pixels", out)
        return int(m.group(1)), int(m.group(2))

    @staticmethod
    def activate(wid):
        x11._run("xdotool", "windowactivate", "--sync", str(wid), check=False)

    @staticmethod
    def focus(wid):
        x11._run("xdotool", "windowfocus", "--sync", str(wid), check=False)

    @staticmethod
    def active_window():
        out = x11._run("xdotool", "getactivewindow", check=False).strip()
        return int(out) if out.isdigit() else None

    @staticmethod
    def set_maximized(wid, on):
        """Ask the window manager to maximize (on) or restore (off) a window."""
        _send_wm_state(wid, 1 if on else 0, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ")

    @staticmethod
    def resize(wid, width, height):
        x11._run("xdotool", "windowsize", "--sync", str(wid), str(width), str(height), check=False)

    @staticmethod
    def key(wid, keys):
        x11._run("xdotool", "key", "--window", str(wid), keys, check=False)

    @staticmethod
    def screenshot(path):
        """Save the whole screen as an image (for looking at a failure)."""
        x11._run("import", "-window", "root", path, check=False)
        return path


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def _send_wm_state(wid, action, first, second):
    """Send an EWMH _NET_WM_STATE request (0 remove, 1 add, 2 toggle) to the
    root window, as a pager would; xdotool has no such request."""
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(_XEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(None)
    if not dpy:
        raise RuntimeError("cannot open the display")
    try:
        ev = _XEvent()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.send_event = 1
        ev.xclient.window = wid
        ev.xclient.message_type = x.XInternAtom(dpy, b"_NET_WM_STATE", 0)
        ev.xclient.format = 32
        ev.xclient.data[0] = action
        ev.xclient.data[1] = x.XInternAtom(dpy, first.encode(), 0)
        ev.xclient.data[2] = x.XInternAtom(dpy, second.encode(), 0) if second else 0
        ev.xclient.data[3] = 1  # from a normal application
        mask = (1 << 20) | (1 << 19)  # SubstructureRedirect | SubstructureNotify
        x.XSendEvent(dpy, x.XDefaultRootWindow(dpy), 0, mask, ctypes.byref(ev))
        x.XFlush(dpy)
    finally:
        x.XCloseDisplay(dpy)


def decode_xprop_string(s):
    """Undo xprop's escaping of a string value (octal escapes of UTF-8 bytes)."""
    out = bytearray()
    i = 0
    while i < len(s):
        c = s[i]
        if c == "\\" and i + 1 < len(s):
            n = s[i + 1]
            if n in "01234567":
                j = i + 1
                while j < len(s) and j < i + 4 and s[j] in "01234567":
                    j += 1
                out.append(int(s[i + 1:j], 8))
                i = j
                continue
            out += n.encode("utf-8")
            i += 2
            continue
        out += c.encode("utf-8")
        i += 1
    return out.decode("utf-8", "replace")


# ---------------------------------------------------------------------------
# Base class for tests.

class E2ETestCase(unittest.TestCase):
    """Resets the platform and the stand-ins before each test and stops every
    program the test started afterwards. On a failure it keeps a screenshot
    and the program's stderr under $VESKO_E2E_ARTIFACTS (when set) and
    prints the stderr."""

    platform = None

    @classmethod
    def setUpClass(cls):
        if not in_sandbox():
            raise unittest.SkipTest("needs tests/e2e/sandbox.sh")
        cls.platform = Platform()

    def setUp(self):
        self.platform.reset()
        clear_standins()
        self._programs = []

    def start_program(self, args=(), env=None, unset=(), clean_locale=True):
        p = Program(args=args, env=env, unset=unset, clean_locale=clean_locale)
        self._programs.append(p)
        return p

    def main_window(self, prog, timeout=DEFAULT_TIMEOUT):
        return x11.wait_for_window(pid=prog.pid, timeout=timeout)

    def _failed(self):
        outcome = getattr(self, "_outcome", None)
        if outcome is None:
            return False
        result = getattr(outcome, "result", None)
        errors = list(getattr(result, "errors", []) or []) + list(getattr(result, "failures", []) or [])
        if any(t is self for t, _ in errors):
            return True
        # Python 3.11 keeps the errors of the running test on the outcome.
        return not getattr(outcome, "success", True)

    def tearDown(self):
        failed = self._failed()
        art = os.environ.get("VESKO_E2E_ARTIFACTS")
        if failed and art:
            os.makedirs(art, exist_ok=True)
            x11.screenshot(os.path.join(art, self.id() + ".png"))
        for p in self._programs:
            p.stop()
            if failed:
                print("\n--- vesko-sleep stderr (%s) ---\n%s" % (self.id(), p.stderr()[-6000:]))
                if art:
                    with open(os.path.join(art, self.id() + ".stderr"), "w") as f:
                        f.write(p.stderr())


def main():
    unittest.main(verbosity=2)
