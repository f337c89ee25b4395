"""The shell's script bridge in the real main window: command calls and their
answers, the permission check, events, and frames that try to call without
the shell's key."""

import json
import subprocess

from harness import E2ETestCase, PANEL_HOST, main, x11

# Calls made one after another from the panel page; each reported by tag.
CALLS_SCRIPT = r"""
(async function () {
  await __t.call('app.name', {}, 'name');
  await __t.call('wyla_devtools', {}, 'not-found');
  await __t.call('window.set_size', {}, 'not-granted');
  await __t.call('menu.new', {}, 'menu');
  await __t.call('image.new', {}, 'image');
  await __t.call('tray.new', {}, 'tray');
  await __t.call('window.is_maximized', {}, 'maximized');
  await __t.call('window.title', {}, 'title');
  await __t.call('window.inner_size', {}, 'inner');
  await __t.call('window.scale_factor', {}, 'scale');
  await __t.call('path.join', {paths: ['/a', 'b', '../c']}, 'join');
  await __t.call('event.listen', {event: 'bad name!', handler: 1}, 'bad-event');
  var S = window.__VESKO_SHELL__;
  var r = {kind: 'shape'};
  r.frozen = Object.isFrozen(S) && Object.isFrozen(S.event);
  try { window.__VESKO_SHELL__ = null; } catch (e) {}
  r.kept = window.__VESKO_SHELL__ === S;
  r.internals = typeof window.__VESKO_SHELL_INTERNALS__.invoke;
  try { await S.invoke('app.name', {f: function () {}}); r.fn = 'resolved'; }
  catch (e) { r.fn = e; r.fn_type = typeof e; }
  try { await S.invoke('app.name', {n: 1n}); r.big = 'resolved'; }
  catch (e) { r.big = e; r.big_type = typeof e; }
  __t.report(r);
})();
"""

EVENTS_SCRIPT = r"""
(async function () {
  var S = window.__VESKO_SHELL__;
  var seen = [];
  var first;
  var arrived = new Promise(function (r) { first = r; });
  var un = await S.event.listen('e2e://ping', function (ev) {
    seen.push(ev.payload);
    __t.report({kind: 'event', event: ev.event, payload: ev.payload, count: seen.length});
    first();
  });
  await S.event.emit('e2e://ping', {n: 1, text: "</script>\u2028\"q\""});
  await arrived;
  await un();
  await S.event.emit('e2e://ping', {n: 2});
  // Events come in the order they were sent: once a later one is here, the
  // second ping would have been delivered too.
  var marked;
  var marker = new Promise(function (r) { marked = r; });
  await S.event.listen('e2e://marker', function () { marked(); });
  await S.event.emit('e2e://marker', {});
  await marker;
  __t.report({kind: 'events-done', count: seen.length});
})();
"""

# Calls of 64 KiB or more are read another way (a chunk of a download is
# megabytes): they must answer as small ones do.
LARGE_CALLS_SCRIPT = r"""
(async function () {
  var S = window.__VESKO_SHELL__;
  var big = new Array(70001).join('x');
  var got = null;
  var arrived;
  var delivered = new Promise(function (r) { arrived = r; });
  await S.event.listen('e2e://big', function (ev) { got = ev.payload; arrived(); });
  await S.event.emit('e2e://big', {text: big, tail: "\u00e9\"q\""});
  await delivered;
  var r = {kind: 'large', delivered: got !== null && got.text === big && got.tail === "\u00e9\"q\""};
  try { await S.invoke('tts_speak', {pad: big}); r.speak = 'resolved'; } catch (e) { r.speak = e; }
  try { await S.invoke('vesko_korvel_chunk', {data: 5, pad: big}); r.chunk = 'resolved'; } catch (e) { r.chunk = e; }
  try { await S.invoke('wyla_devtools', {pad: big}); r.unknown = 'resolved'; } catch (e) { r.unknown = e; }
  var ch = window.webkit.messageHandlers.veskoShell;
  r.guessed = await ch.postMessage(JSON.stringify({key: '00000000000000000000000000000000', cmd: 'app.name',
                                                    args: {pad: big}})).then(function () { return 'resolved'; },
                                                                             function (e) { return e.message; });
  __t.report(r);
})();
"""

# The top page listens for an event that only a successful foreign call sends.
EMBED_TOP_SCRIPT = r"""
(async function () {
  window.__leaks = [];
  await window.__VESKO_SHELL__.event.listen('e2e://leak', function (ev) {
    window.__leaks.push(ev.payload);
    __t.report({kind: 'leaked', payload: ev.payload});
  });
  __t.report({kind: 'top-listening'});
})();
"""

# The top's own emit comes after the frame's calls: once it is delivered, a
# wrongly accepted call's event would have been too.
LEAK_BARRIER = r"""
new Promise(function (resolve) {
  window.__VESKO_SHELL__.event.emit('e2e://leak', 'marker');
  (function look() {
    if (window.__leaks.indexOf('marker') >= 0) resolve(window.__leaks);
    else setTimeout(look, 20);
  })();
})
"""

FRAME_SCRIPT = r"""
(function () {
  var out = {kind: 'frame', shell: typeof window.__VESKO_SHELL__};
  var h = window.webkit && window.webkit.messageHandlers;
  var ch = h && h.veskoShell;
  out.channel = typeof ch;
  if (!ch) { __t.report(out); return; }
  var guesses = [
    JSON.stringify({key: '00000000000000000000000000000000', cmd: 'event.emit',
                    args: {event: 'e2e://leak', payload: 'with a guessed key'}}),
    JSON.stringify({cmd: 'event.emit', args: {event: 'e2e://leak', payload: 'without a key'}}),
    'not json at all'
  ];
  Promise.all(guesses.map(function (m) {
    return ch.postMessage(m).then(function (v) { return 'resolved:' + v; },
                                  function (e) { return 'rejected:' + (e && e.message); });
  })).then(function (answers) { out.answers = answers; __t.report(out); });
})();
"""

# A page that, after the shell's script has run, replaces the built-ins that
# script could use with recorders, then calls, listens, emits and unlistens.
# The page's own code avoids every replaced built-in while the recorders are
# armed (it awaits promises that carry their own constructor), so any record
# comes from inside the shell's script.
HOSTILE_PAGE = r"""<!doctype html>
<html><head><meta charset="utf-8"><title>hostile</title><script>
(async function () {
  var S = window.__VESKO_SHELL__;
  var apply = Reflect.apply, construct = Reflect.construct, define = Object.defineProperty, ownKeys = Reflect.ownKeys;
  var describe = Object.getOwnPropertyDescriptor, protoOf = Object.getPrototypeOf;
  var OrigPromise = Promise, origSetTimeout = window.setTimeout, origFetch = window.fetch;
  var origStringify = JSON.stringify;
  var ran = [];
  var armed = false;
  var undo = [];

  function note(name) { if (armed) ran[ran.length] = name; }
  function wrapFn(name, fn) {
    return function () {
      note(name);
      return new.target ? construct(fn, arguments, new.target) : apply(fn, this, arguments);
    };
  }
  function replace(owner, key, label) {
    var d = describe(owner, key);
    if (!d || !d.configurable) return;
    undo[undo.length] = [owner, key, d];
    var name = label + '.' + (typeof key === 'symbol' ? key.description : key);
    var nd = { configurable: true, enumerable: d.enumerable };
    if ('value' in d) {
      if (typeof d.value === 'function') { nd.value = wrapFn(name, d.value); nd.writable = true; }
      else { var v = d.value; nd.get = function () { note(name); return v; }; }
    } else {
      var g = d.get, st = d.set;
      if (g) nd.get = function () { note(name + ' get'); return apply(g, this, []); };
      if (st) nd.set = function (x) { note(name + ' set'); return apply(st, this, [x]); };
    }
    define(owner, key, nd);
  }
  function replaceAll(owner, label) {
    var keys = ownKeys(owner);
    for (var i = 0; i < keys.length; i++) replace(owner, keys[i], label);
  }
  // Gives a promise its own constructor, so that awaiting it reads no getter.
  function settle(p) { define(p, 'constructor', { value: OrigPromise }); return p; }
  function pause(ms) { return settle(new OrigPromise(function (r) { apply(origSetTimeout, window, [r, ms]); })); }
  // Null-prototype records: resolving with one reads no inherited then.
  async function attempt(p) {
    try { return { __proto__: null, ok: true, value: await settle(p) }; }
    catch (e) { return { __proto__: null, ok: false, error: e }; }
  }
  function outcome(p) { return settle(attempt(p)); }

  var TypedArrayProto = protoOf(Uint8Array.prototype);
  var owners = [
    [Object.prototype, 'Object.prototype'], [Function.prototype, 'Function.prototype'], [Promise.prototype, 'Promise.prototype'],
    [Promise, 'Promise'], [JSON, 'JSON'], [Map.prototype, 'Map.prototype'],
    [String.prototype, 'String.prototype'], [String, 'String'], [Array.prototype, 'Array.prototype'],
    [Object, 'Object'], [Reflect, 'Reflect'], [TypedArrayProto, 'TypedArray.prototype'],
    [Uint8Array.prototype, 'Uint8Array.prototype'], [ArrayBuffer.prototype, 'ArrayBuffer.prototype'],
    [ArrayBuffer, 'ArrayBuffer'], [DataView.prototype, 'DataView.prototype'],
    [Error.prototype, 'Error.prototype'], [TypeError.prototype, 'TypeError.prototype'],
    [Number.prototype, 'Number.prototype'], [Symbol.prototype, 'Symbol.prototype']
  ];
  for (var i = 0; i < owners.length; i++) replaceAll(owners[i][0], owners[i][1]);
  var globals = ['setTimeout', 'btoa', 'TypeError', 'Promise', 'Map', 'String', 'JSON', 'Uint8Array'];
  for (var j = 0; j < globals.length; j++) replace(window, globals[j], 'window');
  define(Object.prototype, 'toJSON', { configurable: true, writable: true,
    value: function () { note('Object.prototype.toJSON'); return this; } });
  define(ArrayBuffer, Symbol.hasInstance, { configurable: true,
    value: function () { note('ArrayBuffer[Symbol.hasInstance]'); return false; } });

  var r = { __proto__: null, kind: 'hostile', got: [], thrown: 0 };
  function onEvent(ev) { r.got[r.got.length] = ev.payload; }
  function failing() { r.thrown++; throw 'a failing handler'; }
  window.onerror = function () { return true; };
  var nothing = { __proto__: null };
  var unsendableFn = function () {};
  Object.setPrototypeOf(unsendableFn, null);  // so JSON finds no inherited toJSON on it
  var bytes = new Uint8Array([1, 2, 3, 250]), view = new DataView(new ArrayBuffer(4)), buffer = new ArrayBuffer(5);

  armed = true;
  r.name = await outcome(S.invoke('app.name', nothing));
  r.missing = await outcome(S.invoke('wyla_devtools', nothing));
  r.fn = await outcome(S.invoke('app.name', { __proto__: null, f: unsendableFn }));
  r.bytes = await outcome(S.invoke('app.name', bytes));
  r.view = await outcome(S.invoke('app.name', view));
  r.buffer = await outcome(S.invoke('app.name', buffer));
  var first = await outcome(S.event.listen('e2e://hostile', onEvent));
  var second = await outcome(S.event.listen('e2e://hostile', failing));
  r.listened = first.ok && second.ok;
  r.emit = await outcome(S.event.emit('e2e://hostile', { __proto__: null, n: 1 }));
  r.emit_to = await outcome(S.event.emitTo('main', 'e2e://hostile', { __proto__: null, n: 2 }));
  while (r.got.length < 2) await pause(20);
  r.unlisten = await outcome(first.value());
  await outcome(second.value());
  r.late = await outcome(S.event.emit('e2e://hostile', { __proto__: null, n: 3 }));
  // Events come in the order they were sent: once a later one is here, the
  // late one would have reached a listener left behind.
  var marked = false;
  await outcome(S.event.listen('e2e://hostile-marker', function () { marked = true; }));
  await outcome(S.event.emit('e2e://hostile-marker', { __proto__: null }));
  while (!marked) await pause(20);
  armed = false;

  for (var u = undo.length - 1; u >= 0; u--) define(undo[u][0], undo[u][1], undo[u][2]);
  delete Object.prototype.toJSON;
  delete ArrayBuffer[Symbol.hasInstance];
  r.ran = ran;
  if (r.fn.error !== undefined) r.fn.error = String(r.fn.error);
  apply(origFetch, window, ['/__report', { method: 'POST', headers: { 'Content-Type': 'text/plain' },
    body: origStringify({ href: location.href, top: true, data: r }) }]);
})();
</script></head><body>hostile</body></html>
"""


class ShellBridge(E2ETestCase):
    def start_on(self, path, script):
        self.platform.page(path, script=script, host=PANEL_HOST)
        return self.start_program(["https://%s%s" % (PANEL_HOST, path)])

    def test_calls_answer_values_and_plain_error_texts(self):
        prog = self.start_on("/app/sleep", CALLS_SCRIPT)
        name = self.platform.wait_for_call("app.name", "name")
        self.assertEqual(name["value"], "Vesko-sleep")

        refusals = {
            "not-found": ("wyla_devtools", "Command wyla_devtools not found"),
            "not-granted": ("window.set_size", "Command window.set_size not allowed by ACL"),
            "menu": ("menu.new", "menus are not supported"),
            "image": ("image.new", "images are not supported"),
            "tray": ("tray.new", "tray icons are not supported"),
        }
        for tag, (command, text) in refusals.items():
            rep = self.platform.wait_for_call(command, tag)
            self.assertFalse(rep["ok"], rep)
            self.assertEqual(rep["error"], text)
            self.assertEqual(rep["error_type"], "string")

        self.assertIs(self.platform.wait_for_call("window.is_maximized", "maximized")["value"], True)
        title = self.platform.wait_for_call("window.title", "title")["value"]
        wid = self.main_window(prog)
        self.assertEqual(x11.title(wid), title)
        inner = self.platform.wait_for_call("window.inner_size", "inner")["value"]
        self.assertGreater(inner["width"], 480)
        self.assertGreater(inner["height"], 360)
        self.assertIsInstance(self.platform.wait_for_call("window.scale_factor", "scale")["value"], (int, float))
        self.assertEqual(self.platform.wait_for_call("path.join", "join")["value"], "/a/c")
        self.assertFalse(self.platform.wait_for_call("event.listen", "bad-event")["ok"])

        shape = self.platform.wait_for_data(kind="shape")
        self.assertTrue(shape["frozen"])
        self.assertTrue(shape["kept"])
        self.assertEqual(shape["internals"], "function")
        # Arguments that JSON cannot carry fail at once, as plain texts.
        for key in ("fn", "big"):
            self.assertEqual(shape[key + "_type"], "string", shape)
            self.assertIn("cannot be sent", shape[key])

    def test_events_reach_listeners_until_unlisten(self):
        self.start_on("/app/sleep", EVENTS_SCRIPT)
        ev = self.platform.wait_for_data(kind="event")
        self.assertEqual(ev["event"], "e2e://ping")
        self.assertEqual(ev["payload"], {"n": 1, "text": "</script>\u2028\"q\""})
        done = self.platform.wait_for_data(kind="events-done")
        self.assertEqual(done["count"], 1)

    def test_replaced_built_ins_never_run_inside_calls_and_events(self):
        self.platform.page("/app/sleep", html=HOSTILE_PAGE, host=PANEL_HOST)
        self.start_program(["https://%s/app/sleep" % PANEL_HOST])
        r = self.platform.wait_for_data(kind="hostile")
        self.assertEqual(r["ran"], [], r["ran"])
        for key in ("name", "bytes", "view", "buffer"):
            self.assertEqual(r[key], {"ok": True, "value": "Vesko-sleep"}, key)
        self.assertEqual(r["missing"], {"ok": False, "error": "Command wyla_devtools not found"})
        self.assertFalse(r["fn"]["ok"])
        self.assertIn("cannot be sent", r["fn"]["error"])
        self.assertTrue(r["listened"])
        for key in ("emit", "emit_to", "unlisten", "late"):
            self.assertTrue(r[key]["ok"], key)
        # Both events reached both listeners; the failing one stopped neither,
        # and nothing came after unlisten.
        self.assertEqual(r["got"], [{"n": 1}, {"n": 2}])
        self.assertEqual(r["thrown"], 2)

    def test_large_calls_answer_as_small_ones(self):
        self.start_on("/app/sleep", LARGE_CALLS_SCRIPT)
        r = self.platform.wait_for_data(kind="large")
        self.assertTrue(r["delivered"], r)
        self.assertEqual(r["speak"], "invalid args `text` for command `tts_speak`: "
                                     "command tts_speak missing required key text")
        self.assertEqual(r["chunk"], "invalid args `data` for command `vesko_korvel_chunk`: "
                                     "invalid type: integer `5`, expected a string")
        self.assertEqual(r["unknown"], "Command wyla_devtools not found")
        self.assertEqual(r["guessed"], "the call was refused: it carries no valid key")

    def test_foreign_frame_cannot_call_without_the_key(self):
        self.platform.page("/frame", script=FRAME_SCRIPT, host="other.test")
        self.platform.page("/__embed", script=EMBED_TOP_SCRIPT, host=PANEL_HOST)
        self.start_program(["https://%s/__embed?src=https://other.test/frame" % PANEL_HOST])
        self.platform.wait_for_data(kind="top-listening")
        frame = self.platform.wait_for_data(kind="frame")
        self.assertEqual(frame["shell"], "undefined")
        if frame["channel"] != "undefined":
            self.assertEqual(len(frame["answers"]), 3)
            for answer in frame["answers"]:
                self.assertTrue(answer.startswith("rejected:"), frame)
        rep = self.platform.run_in_page(LEAK_BARRIER, host=PANEL_HOST, path="/__embed")
        self.assertEqual(rep.get("value"), ["marker"], rep)


class ShellLifetime(E2ETestCase):
    def test_closing_the_last_window_ends_the_process_with_zero(self):
        prog = self.start_program()
        wid = self.main_window(prog)
        self.platform.wait_for_load(host=PANEL_HOST)
        x11.activate(wid)
        # The window manager's close binding asks the window to close, as a user would.
        subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"], check=False)
        self.assertEqual(prog.wait(), 0)


if __name__ == "__main__":
    main()
