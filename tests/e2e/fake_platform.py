#!/usr/bin/python3
"""A stand-in for the Vesko web platform, for end-to-end tests.

Serves HTTPS on 127.0.0.1:443 (test certificate) and HTTP on :80 for every
host name of the sandbox, and a control API on http://127.0.0.1:8079 through
which a test sets per-path answers and page scripts and reads what the
platform was sent. See tests/e2e/README.md for the endpoints.
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import secrets
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

# Paths served by the platform itself for the pages' harness; kept out of the
# request log so that tests see only what the program and its pages asked for.
HARNESS_PREFIX = "/__"

HARNESS_JS = r"""
(function () {
  if (window.__t) return;
  var isTop = (function () { try { return window.top === window; } catch (e) { return false; } })();

  function errorText(e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    try { return String(e); } catch (x) { return "unprintable error"; }
  }

  function jsonable(v) {
    if (v === undefined) return null;
    try { return JSON.parse(JSON.stringify(v)); } catch (e) { return String(v); }
  }

  function post(data) {
    var body;
    try {
      body = JSON.stringify({ href: location.href, top: isTop, data: data });
    } catch (e) {
      body = JSON.stringify({ href: location.href, top: isTop, data: { kind: "unserialisable", error: errorText(e) } });
    }
    var base = (location.protocol === "https:" || location.protocol === "http:") ? "" : "https://app.vesko.io";
    // text/plain keeps a cross-origin report free of a preflight.
    return fetch(base + "/__report", {
      method: "POST", body: body, keepalive: true,
      headers: { "Content-Type": "text/plain" }
    }).then(function () {}, function () {});
  }

  function call(name, args, tag) {
    var shell = window.__VESKO_SHELL__;
    var rec = { kind: "call", name: name, tag: tag === undefined ? null : tag };
    var p;
    try {
      if (!shell || typeof shell.invoke !== "function") throw "window.__VESKO_SHELL__ is missing";
      p = Promise.resolve(shell.invoke(name, args === undefined ? {} : args));
    } catch (e) {
      p = Promise.reject(e);
    }
    return p.then(function (v) {
      rec.ok = true; rec.value = jsonable(v);
      return post(rec).then(function () { return rec; });
    }, function (e) {
      rec.ok = false; rec.error = errorText(e);
      rec.error_type = (e === null) ? "null" : typeof e;
      return post(rec).then(function () { return rec; });
    });
  }

  function report(obj) { return post(obj); }

  // Scripts queued through the control API's POST /eval, run in this page.
  function poll() {
    if (location.protocol !== "https:" && location.protocol !== "http:") return;
    var q = "/__poll?path=" + encodeURIComponent(location.pathname) + "&top=" + (isTop ? 1 : 0);
    fetch(q, { cache: "no-store" }).then(function (r) { return r.json(); }).then(function (job) {
      if (!job || !job.id) { setTimeout(poll, 100); return; }
      var rec = { kind: "eval", id: job.id };
      var p;
      try { p = Promise.resolve((0, eval)(job.script)); } catch (e) { p = Promise.reject(e); }
      p.then(function (v) { rec.ok = true; rec.value = jsonable(v); },
             function (e) { rec.ok = false; rec.error = errorText(e); })
       .then(function () { return post(rec); })
       .then(function () { setTimeout(poll, 0); });
    }, function () { setTimeout(poll, 500); });
  }

  window.__t = { report: report, call: call, post: post, isTop: isTop };

  var desktop = window.__VESKO_DESKTOP__;
  report({
    kind: "load",
    href: location.href,
    title: document.title,
    referrer: document.referrer,
    shell: typeof window.__VESKO_SHELL__,
    shell_internals: typeof window.__VESKO_SHELL_INTERNALS__,
    panel_url: window.__QX_PANEL_URL === undefined ? null : window.__QX_PANEL_URL,
    panel_url_type: typeof window.__QX_PANEL_URL,
    boot_lang: window.__QX_BOOT_LANG === undefined ? null : window.__QX_BOOT_LANG,
    boot_lang_type: typeof window.__QX_BOOT_LANG,
    desktop: jsonable(desktop),
    desktop_type: typeof desktop,
    cookie: document.cookie,
    top: isTop
  });
  poll();
})();
"""


def now_ms():
    return int(time.time() * 1000)


class State:
    """Everything the control API can set or read; guarded by one lock."""

    def __init__(self):
        self.lock = threading.Condition()
        self.reset()

    def reset(self):
        with self.lock:
            self.routes = []        # newest first
            self.pages = []         # newest first
            self.log = []
            self.reports = []
            self.evals = []         # queued {id, host, path, top, script}
            self.eval_seq = 0
            self.seq = 0
            # A reset lets every held answer go, so no thread stays parked.
            for h in getattr(self, "holds", {}).values():
                h["gate"].set()
            self.holds = {}         # name -> {gate, reached, waiting}
            self.lock.notify_all()

    def _hold(self, name):
        h = self.holds.get(name)
        if h is None:
            h = self.holds[name] = {"gate": threading.Event(), "reached": 0, "waiting": 0}
        return h

    def hold_here(self, name):
        """Parks the calling answer at hold `name` until the test releases it."""
        with self.lock:
            h = self._hold(name)
            h["reached"] += 1
            h["waiting"] += 1
            self.lock.notify_all()
        h["gate"].wait()
        with self.lock:
            h["waiting"] -= 1

    def release(self, name):
        with self.lock:
            self._hold(name)["gate"].set()

    def hold_state(self, name):
        with self.lock:
            h = self._hold(name)
            return {"name": name, "reached": h["reached"], "waiting": h["waiting"],
                    "released": h["gate"].is_set()}

    def next_seq(self):
        self.seq += 1
        return self.seq

    def take_route(self, method, host, path):
        with self.lock:
            for r in self.routes:
                if r.get("host") and r["host"] != host:
                    continue
                if r.get("method") and r["method"].upper() != method:
                    continue
                if r.get("prefix"):
                    if not path.startswith(r["path"]):
                        continue
                elif r["path"] != path:
                    continue
                if r.get("times") is not None:
                    if r["times"] <= 0:
                        continue
                    r["times"] -= 1
                r["hits"] = r.get("hits", 0) + 1
                return dict(r)
        return None

    def find_page(self, host, path):
        with self.lock:
            for p in self.pages:
                if p.get("host") and p["host"] != host:
                    continue
                if p["path"] != path:
                    continue
                return dict(p)
        return None

    def take_eval(self, host, path, top):
        with self.lock:
            for i, e in enumerate(self.evals):
                if e.get("host") and e["host"] != host:
                    continue
                if e.get("path") and e["path"] != path:
                    continue
                if e.get("top") is not None and bool(e["top"]) != top:
                    continue
                return self.evals.pop(i)
        return None


STATE = State()


def random_token(prefix, n=24):
    return prefix + secrets.token_hex(n // 2)


def default_page_html(host, path, page):
    title = (page or {}).get("title") or ("Fake platform " + path)
    script = (page or {}).get("script") or ""
    # Nothing in the script may close the element early.
    script = script.replace("</", "<\\/")
    esc_title = (title.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;"))
    return (
        "<!doctype html>\n<html><head><meta charset=\"utf-8\">"
        "<title>" + esc_title + "</title>\n"
        "<script src=\"/__harness.js\"></script>\n"
        "<script>\n" + script + "\n</script>\n"
        "</head><body><h1>" + esc_title + "</h1><p id=\"host\">" + host + "</p></body></html>\n"
    )


class Reply:
    def __init__(self, status=200, headers=None, body=b"", delay_headers_ms=0,
                 delay_body_ms=0, drop=False, chunk_size=0, chunk_delay_ms=0,
                 no_length=False, chunked=False, send_buffer=0, hold_headers=None, hold_body=None):
        self.status = status
        self.headers = headers or {}
        self.body = body if isinstance(body, bytes) else body.encode("utf-8")
        self.delay_headers_ms = delay_headers_ms
        self.delay_body_ms = delay_body_ms
        self.drop = drop
        # Paced bodies: written chunk_size bytes at a time with a pause of
        # chunk_delay_ms after each piece.
        self.chunk_size = chunk_size
        self.chunk_delay_ms = chunk_delay_ms
        # No content-length header: the body ends when the connection closes.
        self.no_length = no_length
        # Transfer-Encoding: chunked, one HTTP chunk per piece written.
        self.chunked = chunked
        # A small socket send buffer keeps the count of bytes sent close to
        # what the client has read.
        self.send_buffer = send_buffer
        # Named holds: the answer waits there until POST /release names it.
        self.hold_headers = hold_headers
        self.hold_body = hold_body


def json_reply(obj, status=200, headers=None):
    h = {"Content-Type": "application/json"}
    h.update(headers or {})
    return Reply(status, h, json.dumps(obj))


def html_reply(text, status=200):
    return Reply(status, {"Content-Type": "text/html; charset=utf-8"}, text)


def default_answer(method, host, path, query, body):
    """The platform's behaviour when no route overrides the path."""
    if method == "POST" and path == "/api/auth/refresh":
        return json_reply({"token": random_token("access-"), "refreshToken": random_token("refresh-")})
    if method == "POST" and path == "/api/sso/ticket":
        return json_reply({"ticket": random_token("ticket-")})
    if method == "POST" and path == "/api/sso/client-session":
        return json_reply({"user": {"id": "user-1"}, "token": random_token("access-"),
                           "refreshToken": random_token("refresh-")})
    if method == "POST" and path == "/api/auth/logout":
        return json_reply({})
    if method == "GET" and path == "/api/sso/session":
        q = urllib.parse.parse_qs(query)
        ticket = (q.get("ticket") or [""])[0]
        nxt = (q.get("next") or ["/"])[0]
        session = "sess-" + hashlib.sha256(ticket.encode("utf-8")).hexdigest()[:24]
        return Reply(302, {"Location": nxt,
                           "Set-Cookie": "vesko_session=" + session + "; Secure; Path=/",
                           "Content-Type": "text/plain"}, "redirecting\n")
    if method == "GET" and path == "/__embed":
        # A page with a frame of another address: /__embed?src=<address>.
        q = urllib.parse.parse_qs(query)
        src = (q.get("src") or ["about:blank"])[0]
        page = STATE.find_page(host, path)
        html = default_page_html(host, path, page)
        src_attr = src.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")
        html = html.replace("</body>", "<iframe id=\"frame\" src=\"" + src_attr +
                            "\" width=\"600\" height=\"400\"></iframe></body>")
        return html_reply(html)
    if method in ("GET", "HEAD"):
        page = STATE.find_page(host, path)
        if page and page.get("html") is not None:
            return html_reply(page["html"])
        return html_reply(default_page_html(host, path, page))
    return json_reply({"error": "not found"}, status=404)


def route_reply(r):
    headers = dict(r.get("headers") or {})
    if "json" in r:
        body = json.dumps(r["json"]).encode("utf-8")
        headers.setdefault("Content-Type", "application/json")
    elif "body_b64" in r:
        body = base64.b64decode(r["body_b64"])
        headers.setdefault("Content-Type", "application/octet-stream")
    elif "size" in r:
        # A generated body of the given length (package files).
        pattern = (r.get("fill") or "x").encode("utf-8")
        n = int(r["size"])
        body = (pattern * (n // len(pattern) + 1))[:n]
        headers.setdefault("Content-Type", "application/octet-stream")
    else:
        body = (r.get("body") or "").encode("utf-8")
        headers.setdefault("Content-Type", "text/plain; charset=utf-8")
    return Reply(int(r.get("status", 200)), headers, body,
                 int(r.get("delay_headers_ms", 0)), int(r.get("delay_body_ms", 0)),
                 bool(r.get("drop")), int(r.get("chunk_size", 0)), int(r.get("chunk_delay_ms", 0)),
                 bool(r.get("no_length")), bool(r.get("chunked")), int(r.get("send_buffer", 0)),
                 r.get("hold_headers"), r.get("hold_body"))


class PlatformHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeVesko/1.0"
    scheme = "https"

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.scheme, fmt % args))

    def _read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        if n:
            return self.rfile.read(n)
        if (self.headers.get("Transfer-Encoding") or "").lower() == "chunked":
            out = b""
            while True:
                line = self.rfile.readline().strip()
                size = int(line.split(b";")[0] or b"0", 16)
                if size == 0:
                    self.rfile.readline()
                    break
                out += self.rfile.read(size)
                self.rfile.readline()
            return out
        return b""

    def _host(self):
        host = (self.headers.get("Host") or "").strip().lower()
        if host.startswith("["):
            return host.split("]")[0] + "]"
        return host.split(":")[0]

    def _cors(self):
        # Open to every origin; the origin is echoed so that requests made
        # with credentials (the pages' package downloads) are allowed too.
        origin = self.headers.get("Origin")
        if origin is None and self.command != "OPTIONS":
            return {}
        h = {"Access-Control-Allow-Origin": origin or "*",
             "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
             "Access-Control-Allow-Headers": self.headers.get("Access-Control-Request-Headers") or "*",
             "Access-Control-Expose-Headers": "Content-Length, Content-Type",
             "Access-Control-Max-Age": "600",
             "Vary": "Origin"}
        if origin:
            h["Access-Control-Allow-Credentials"] = "true"
        return h

    def _send(self, reply, head_only=False, entry=None):
        """Sends the reply; with `entry` (the request's log entry) it records
        there how many body bytes were written ("sent", 0 until the first
        piece is out) and, at the end, "done"."""
        if entry is not None:
            with STATE.lock:
                entry.setdefault("sent", 0)
        try:
            self._send_reply(reply, head_only, entry)
        finally:
            if entry is not None:
                with STATE.lock:
                    entry["done"] = True
                    STATE.lock.notify_all()

    def _send_reply(self, reply, head_only, entry):
        if reply.hold_headers:
            STATE.hold_here(reply.hold_headers)
        if reply.drop:
            self.close_connection = True
            try:
                self.connection.shutdown(2)
            except OSError:
                pass
            return
        if reply.delay_headers_ms:
            time.sleep(reply.delay_headers_ms / 1000.0)
        if reply.send_buffer:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, reply.send_buffer)
        self.send_response(reply.status)
        headers = dict(reply.headers)
        for k, v in self._cors().items():
            headers.setdefault(k, v)
        headers.setdefault("Cache-Control", "no-store")
        for k, v in headers.items():
            if isinstance(v, list):
                for item in v:
                    self.send_header(k, item)
            else:
                self.send_header(k, str(v))
        if reply.no_length:
            self.send_header("Connection", "close")
            self.close_connection = True
        elif reply.chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(reply.body)))
        self.end_headers()
        try:
            self.wfile.flush()
            if head_only:
                return
            if reply.hold_body:
                # Headers are out; the body waits for the test.
                STATE.hold_here(reply.hold_body)
            if reply.delay_body_ms:
                # Headers are out; the body stalls.
                time.sleep(reply.delay_body_ms / 1000.0)
            step = reply.chunk_size if reply.chunk_size > 0 else max(len(reply.body), 1)
            for at in range(0, len(reply.body), step):
                piece = reply.body[at:at + step]
                if reply.chunked:
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                else:
                    self.wfile.write(piece)
                self.wfile.flush()
                if entry is not None:
                    with STATE.lock:
                        entry["sent"] = entry.get("sent", 0) + len(piece)
                if reply.chunk_size > 0 and reply.chunk_delay_ms:
                    time.sleep(reply.chunk_delay_ms / 1000.0)
            if reply.chunked:
                self.wfile.write(b"0\r\n\r\n")
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True

    def _handle(self):
        method = self.command
        parsed = urllib.parse.urlsplit(self.path)
        path, query = parsed.path, parsed.query
        host = self._host()
        body = self._read_body()

        if method == "OPTIONS":
            return self._send(Reply(204, {}, b""))

        entry = None
        if not path.startswith(HARNESS_PREFIX):
            entry = {"method": method, "scheme": self.scheme, "host": host, "path": path,
                     "query": query, "headers": {k: v for k, v in self.headers.items()},
                     "body": body.decode("utf-8", "replace"), "time": now_ms()}
            with STATE.lock:
                entry["seq"] = STATE.next_seq()
                STATE.log.append(entry)
                STATE.lock.notify_all()

        if path == "/__harness.js":
            return self._send(Reply(200, {"Content-Type": "text/javascript; charset=utf-8"}, HARNESS_JS),
                              head_only=(method == "HEAD"))
        if path == "/__report" and method == "POST":
            try:
                msg = json.loads(body.decode("utf-8"))
            except ValueError:
                msg = {"href": None, "data": {"kind": "unparsable", "text": body.decode("utf-8", "replace")}}
            rec = {"host": host, "scheme": self.scheme, "href": msg.get("href"), "top": msg.get("top"),
                   "data": msg.get("data"), "time": now_ms()}
            with STATE.lock:
                rec["seq"] = STATE.next_seq()
                STATE.reports.append(rec)
                STATE.lock.notify_all()
            return self._send(json_reply({"ok": True}))
        if path == "/__poll":
            q = urllib.parse.parse_qs(query)
            job = STATE.take_eval(host, (q.get("path") or [""])[0], (q.get("top") or ["1"])[0] == "1")
            return self._send(json_reply(job or {}))

        route = STATE.take_route(method, host, path)
        if route is not None:
            reply = route_reply(route)
        else:
            reply = default_answer(method, host, path, query, body)
        self._send(reply, head_only=(method == "HEAD"), entry=entry)

    def do_GET(self): self._handle()
    def do_POST(self): self._handle()
    def do_HEAD(self): self._handle()
    def do_PUT(self): self._handle()
    def do_DELETE(self): self._handle()
    def do_OPTIONS(self): self._handle()


class PlainHandler(PlatformHandler):
    scheme = "http"


class ControlHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def _json(self, obj, status=200):
        data = json.dumps(obj).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def _body(self):
        n = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(n) if n else b""
        if not raw.strip():
            return {}
        return json.loads(raw.decode("utf-8"))

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(parsed.query)
        since = int((q.get("since") or ["0"])[0])
        with STATE.lock:
            if parsed.path == "/health":
                return self._json({"ok": True})
            if parsed.path == "/log":
                return self._json([e for e in STATE.log if e["seq"] > since])
            if parsed.path == "/reports":
                return self._json([r for r in STATE.reports if r["seq"] > since])
            if parsed.path == "/routes":
                return self._json(STATE.routes)
            if parsed.path == "/pages":
                return self._json(STATE.pages)
        if parsed.path == "/held":
            return self._json(STATE.hold_state((q.get("name") or [""])[0]))
        self._json({"error": "unknown control path"}, 404)

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        try:
            body = self._body()
        except ValueError as e:
            return self._json({"error": "bad JSON: %s" % e}, 400)
        if path == "/reset":
            STATE.reset()
            return self._json({"ok": True})
        if path == "/route":
            if not isinstance(body.get("path"), str):
                return self._json({"error": "route needs a path"}, 400)
            with STATE.lock:
                STATE.routes.insert(0, body)
            return self._json({"ok": True})
        if path == "/page":
            if not isinstance(body.get("path"), str):
                return self._json({"error": "page needs a path"}, 400)
            with STATE.lock:
                STATE.pages.insert(0, body)
            return self._json({"ok": True})
        if path == "/eval":
            if not isinstance(body.get("script"), str):
                return self._json({"error": "eval needs a script"}, 400)
            with STATE.lock:
                STATE.eval_seq += 1
                job = {"id": "e%d" % STATE.eval_seq, "script": body["script"],
                       "host": body.get("host"), "path": body.get("path"), "top": body.get("top")}
                STATE.evals.append(job)
            return self._json({"ok": True, "id": job["id"]})
        if path == "/release":
            if not isinstance(body.get("name"), str):
                return self._json({"error": "release needs a name"}, 400)
            STATE.release(body["name"])
            return self._json({"ok": True})
        if path == "/clear":
            with STATE.lock:
                STATE.log = []
                STATE.reports = []
            return self._json({"ok": True})
        self._json({"error": "unknown control path"}, 404)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


class TLSServer(Server):
    """Does the TLS handshake in the request's own thread, so that one slow or
    broken client cannot hold up the accept loop."""

    def __init__(self, addr, handler, context):
        self.context = context
        super().__init__(addr, handler)

    def finish_request(self, request, client_address):
        try:
            request.settimeout(30)
            conn = self.context.wrap_socket(request, server_side=True)
            conn.settimeout(None)
        except (ssl.SSLError, OSError) as e:
            sys.stderr.write("tls handshake failed: %s\n" % e)
            return
        try:
            self.RequestHandlerClass(conn, client_address, self)
        finally:
            try:
                conn.close()
            except OSError:
                pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--address", default="127.0.0.1")
    ap.add_argument("--https-port", type=int, default=443)
    ap.add_argument("--http-port", type=int, default=80)
    ap.add_argument("--control-port", type=int, default=8079)
    # A second HTTPS port: the same hosts on another origin.
    ap.add_argument("--extra-https-port", type=int, default=8443)
    ap.add_argument("--ready-file")
    # A descriptor that gets one line once every port listens, then is closed.
    ap.add_argument("--ready-fd", type=int)
    a = ap.parse_args()

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(a.cert, a.key)
    ctx.set_alpn_protocols(["http/1.1"])

    servers = [
        TLSServer((a.address, a.https_port), PlatformHandler, ctx),
        Server((a.address, a.http_port), PlainHandler),
        Server((a.address, a.control_port), ControlHandler),
    ]
    if a.extra_https_port:
        servers.append(TLSServer((a.address, a.extra_https_port), PlatformHandler, ctx))
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    if a.ready_file:
        with open(a.ready_file + ".tmp", "w") as f:
            f.write(str(os.getpid()))
        os.rename(a.ready_file + ".tmp", a.ready_file)
    if a.ready_fd is not None:
        os.write(a.ready_fd, b"%d\n" % os.getpid())
        os.close(a.ready_fd)
    sys.stderr.write("fake platform up: https %d, http %d, control %d\n"
                     % (a.https_port, a.http_port, a.control_port))
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
