"""The desktop bridge in the real main window: the page globals, the
text-to-speech messages (ping and pong, speak, stop) answered through the
shell's speech commands and the spd-say stand-in, trusted and foreign frames,
and a second run of the page script."""

import json
import os
import tempfile

from harness import E2ETestCase, main, records, set_standin, wait_until

HOST = "app.vesko.io"
PANEL_PATH = "/app/sleep"

# Every page reports the pongs it receives, numbered.
PONG_LISTENER = r"""
window.__pongs = 0;
window.addEventListener('message', function (e) {
  if (!e.data || e.data.type !== 'vesko.tts.pong') return;
  window.__pongs += 1;
  __t.report({kind: 'pong', n: window.__pongs, origin: e.origin, keys: Object.keys(e.data),
              host: location.host, top: window.top === window});
});
"""

# A frame that pings its parent once its listener is there.
FRAME_SCRIPT = PONG_LISTENER + r"""
parent.postMessage({type: 'vesko.tts.ping'}, '*');
__t.report({kind: 'frame-pinged', host: location.host});
"""


# Two rounds of the page's message queue: a pong the bridge posted while it
# handled an earlier message has been delivered by then. Gives the page's
# pong count.
QUEUE_BARRIER = r"""
new Promise(function (resolve) {
  window.addEventListener('message', function (e) {
    var d = e.data || {};
    if (d.barrier === 1) window.postMessage({barrier: 2}, '*');
    if (d.barrier === 2) resolve(window.__pongs);
  });
  window.postMessage({barrier: 1}, '*');
})
"""


def speech_path_without_spd_say():
    """A PATH on which `which` works but finds no spd-say."""
    folder = tempfile.mkdtemp(prefix="no-speech-")
    os.symlink("/usr/bin/which", os.path.join(folder, "which"))
    return folder


class DesktopBridge(E2ETestCase):
    def open_panel(self, env=None):
        self.platform.page(PANEL_PATH, script=PONG_LISTENER)
        e = {"VESKO_SHARED_SIGNIN": "0"}
        e.update(env or {})
        self.start_program(env=e)
        return self.platform.wait_for_load(host=HOST, path=PANEL_PATH)

    def in_page(self, script, host=HOST, path=PANEL_PATH):
        rep = self.platform.run_in_page(script, host=host, path=path)
        self.assertTrue(rep.get("ok"), rep)
        return rep.get("value")

    def post(self, message):
        # The panel posts to its parent, which is the window itself in the top frame.
        self.in_page("parent.postMessage(%s, '*'); true" % json.dumps(message))

    def pongs(self, host=HOST):
        return [r["data"] for r in self.platform.reports()
                if (r.get("data") or {}).get("kind") == "pong" and r["data"]["host"] == host]

    def wait_pongs(self, count, host=HOST):
        return wait_until(lambda: len(self.pongs(host)) >= count and self.pongs(host), interval=0.05,
                          what="%d pong(s) on %s" % (count, host))

    def pongs_after_barrier(self, host=HOST, path=PANEL_PATH, top=True):
        """The page's own pong count once every pong already posted to it is in."""
        rep = self.platform.wait_for_eval(self.platform.eval(QUEUE_BARRIER, host=host, path=path, top=top))
        self.assertTrue(rep.get("ok"), rep)
        return rep.get("value")

    def spoken(self):
        """Texts handed to spd-say (the cancel calls carry no text)."""
        return [r["argv"] for r in records("spd-say") if r["argv"][1:] != ["-C"]]

    def wait_spoken(self, text):
        return wait_until(lambda: [a for a in self.spoken() if a[-1] == text], interval=0.05,
                          what="spd-say speaking %r" % text)[0]

    # Tests -----------------------------------------------------------------
    def test_page_is_marked_as_desktop(self):
        load = self.open_panel()["data"]
        self.assertIs(load["desktop"], True)
        flags = self.in_page("[window.__VESKO_DESKTOP_BRIDGE_INSTALLED__, typeof window.__qxScopeTarget,"
                         " window.__QX_SCOPE_GUARD__]")
        self.assertEqual(flags, [True, "function", True])

    def test_ping_gets_one_pong_when_speech_is_available(self):
        self.open_panel()
        self.post({"type": "vesko.tts.ping"})
        first = self.wait_pongs(1)[0]
        self.assertEqual(first["origin"], "https://app.vesko.io")
        self.assertEqual(first["keys"], ["type"])
        # A second ping is answered from the probe's cached answer; still one
        # pong per ping.
        self.post({"type": "vesko.tts.ping"})
        self.wait_pongs(2)
        self.assertEqual(self.pongs_after_barrier(), 2)
        self.assertEqual(len(self.pongs()), 2)

    def test_ping_gets_no_pong_without_speech(self):
        self.open_panel(env={"PATH": speech_path_without_spd_say()})
        self.post({"type": "vesko.tts.ping"})
        # The shell answers calls in order: once this answer is in, so is the
        # probe's, and a pong would be on its way.
        value = self.in_page("window.__t.call('tts_available', {}).then(function (r) { return r; })")
        self.assertEqual(value["value"], False)
        self.assertEqual(self.pongs_after_barrier(), 0)
        self.assertEqual(self.pongs(), [])

    def test_speak_while_the_first_probe_waits_is_dropped(self):
        self.open_panel()
        # Both in one go: the first starts the probe, the second arrives while
        # it waits for the shell.
        self.in_page("parent.postMessage({type: 'vesko.tts.speak', text: 'first'}, '*');"
                 "parent.postMessage({type: 'vesko.tts.speak', text: 'while waiting'}, '*'); true")
        self.wait_spoken("first")
        self.post({"type": "vesko.tts.speak", "text": "after"})
        self.wait_spoken("after")
        self.assertEqual([a[-1] for a in self.spoken()], ["first", "after"])

    def test_speak_fields(self):
        self.open_panel()
        self.post({"type": "vesko.tts.ping"})
        self.wait_pongs(1)  # the probe has answered true
        cases = [
            # (message fields, spoken text, rate argument, language argument)
            ({"text": "plain"}, "plain", "0", "fa"),
            ({"text": "  padded\t\n"}, "padded", "0", "fa"),
            ({"text": "r0", "rate": 0}, "r0", "0", "fa"),
            ({"text": "rneg", "rate": -1}, "rneg", "0", "fa"),
            ({"text": "r25", "rate": 2.5}, "r25", "0", "fa"),
            ({"text": "rtext", "rate": "2"}, "rtext", "0", "fa"),
            ({"text": "r2", "rate": 2}, "r2", "100", "fa"),
            ({"text": "r01", "rate": 0.1}, "r01", "-90", "fa"),
            ({"text": "lang-en", "lang": "en-US"}, "lang-en", "0", "en"),
            ({"text": "lang-empty", "lang": ""}, "lang-empty", "0", ""),
            ({"text": "lang-number", "lang": 5}, "lang-number", "0", "fa"),
        ]
        for fields, text, rate, lang in cases:
            with self.subTest(fields=fields):
                self.post(dict({"type": "vesko.tts.speak"}, **fields))
                argv = self.wait_spoken(text)
                self.assertEqual(argv[argv.index("-r") + 1], rate)
                self.assertEqual(argv[argv.index("-l") + 1], lang)

    def test_texts_that_are_not_spoken(self):
        self.open_panel()
        self.post({"type": "vesko.tts.ping"})
        self.wait_pongs(1)
        long_text = "x" * 399 + "yz"
        for fields in ({"text": " " * 400 + "words"}, {"text": "   "}, {"text": 42}, {},
                       {"type": "vesko.tts.speak ", "text": "bad type"},
                       {"type": "vesko.tts.other", "text": "other"}):
            self.post(dict({"type": "vesko.tts.speak"}, **fields))
        # Cut to its first 400 characters before it reaches the shell.
        self.post({"type": "vesko.tts.speak", "text": long_text})
        self.wait_spoken(long_text[:400])
        self.assertEqual([a[-1] for a in self.spoken()], [long_text[:400]])
        self.assertEqual(len(self.pongs()), 1)

    def test_the_cut_never_splits_a_pair(self):
        self.open_panel()
        self.post({"type": "vesko.tts.ping"})
        self.wait_pongs(1)
        face = "\U0001F600"  # two UTF-16 units
        cases = [
            # (text sent, text spoken)
            ("a" * 399 + face, "a" * 399),
            ("b" * 398 + face + "c", "b" * 398 + face),
            ("d" * 399 + face + face, "d" * 399),
        ]
        for sent, spoken in cases:
            with self.subTest(sent=sent[-4:]):
                self.post({"type": "vesko.tts.speak", "text": sent})
                self.assertEqual(self.wait_spoken(spoken)[-1], spoken)

    def test_a_call_the_shell_cannot_read_says_so(self):
        self.open_panel()
        # JSON.stringify writes a lone surrogate as an escape that is no
        # character; the shell answers that it cannot read the message.
        answer = self.in_page("window.__VESKO_SHELL__.invoke('tts_speak', {text: 'half \\ud83d'})"
                              ".then(function (v) { return {ok: v}; }, function (e) { return {error: e}; })")
        self.assertTrue(answer["error"].startswith("the call's message is not valid JSON: "), answer)
        self.assertIn("surrogate", answer["error"])
        self.assertEqual(self.spoken(), [])

    def test_stop_only_after_the_probe_said_yes(self):
        self.open_panel()
        self.post({"type": "vesko.tts.stop"})
        self.post({"type": "vesko.tts.ping"})
        self.wait_pongs(1)
        self.assertEqual(records("spd-say"), [])
        self.post({"type": "vesko.tts.stop"})
        wait_until(lambda: [r for r in records("spd-say") if r["argv"] == ["spd-say", "-C"]], interval=0.05,
                   what="spd-say -C")

    def test_frames_of_the_platform_are_answered_at_their_origin(self):
        cases = [
            # (frame host, answered)
            ("sub.vesko.io", True),
            ("deep.sub.vesko.io", True),
            ("vesko.io", True),
            ("other.test", False),
            ("notvesko.io", False),
        ]
        self.open_panel()
        self.platform.page("/__embed", script=PONG_LISTENER)
        for host, answered in cases:
            with self.subTest(host=host):
                self.platform.page("/frame", host=host, script=FRAME_SCRIPT)
                src = "https://%s/frame" % host
                self.in_page("setTimeout(function () { location.assign('/__embed?src=' + "
                         "encodeURIComponent(%s)); }, 50); true" % json.dumps(src))
                self.platform.wait_for_data(kind="frame-pinged", host=host)
                # The top pings too; once its pong is in, the frame's ping has
                # been handled as well.
                before = len(self.pongs(HOST))
                self.in_page("parent.postMessage({type: 'vesko.tts.ping'}, '*'); true", path="/__embed")
                self.wait_pongs(before + 1)
                if answered:
                    pong = self.wait_pongs(1, host)[0]
                    self.assertEqual(pong["origin"], "https://app.vesko.io")
                    self.assertFalse(pong["top"])
                else:
                    self.assertEqual(self.pongs_after_barrier(host=host, path="/frame", top=False), 0)
                    self.assertEqual(self.pongs(host), [])
                # Back to the panel for the next case.
                self.platform.clear()
                self.in_page("setTimeout(function () { location.assign('/app/sleep'); }, 50); true",
                             path="/__embed")
                self.platform.wait_for_load(host=HOST, path=PANEL_PATH)

    def test_second_run_adds_no_listener(self):
        script_path = os.path.join(os.path.dirname(os.path.dirname(os.environ["VESKO_BIN"])),
                                   "bridge", "page-script.js")
        if not os.path.exists(script_path):
            self.skipTest("no joined page script beside the binary")
        with open(script_path, encoding="utf-8") as f:
            page_script = f.read()
        self.open_panel()
        self.in_page(page_script + "\n;true")
        self.post({"type": "vesko.tts.ping"})
        self.wait_pongs(1)
        self.assertEqual(self.pongs_after_barrier(), 1)
        self.post({"type": "vesko.tts.speak", "text": "once"})
        self.wait_spoken("once")
        # The speech commands run one at a time: once a later stop has
        # answered (it waits for its own spd-say), a second speak of "once"
        # would have started its spd-say before it.
        self.in_page("window.__VESKO_SHELL__.invoke('tts_stop', {}).then(function () { return true; })")
        self.assertEqual(len(self.pongs()), 1)
        self.assertEqual([a[-1] for a in self.spoken()], ["once"])

    def test_a_hanging_cancel_never_freezes_the_window(self):
        self.open_panel()
        # Every `spd-say -C` hangs, as with an engine that does not answer.
        set_standin("spd-say", hang_arg="-C")
        timings = self.in_page(r"""
(async function () {
  var shell = window.__VESKO_SHELL__;
  var t0 = performance.now();
  var order = [];
  function done(name) { return function () { order.push(name); return performance.now() - t0; }; }
  var stop = shell.invoke('tts_stop', {}).then(done('stop'));
  var speak = shell.invoke('tts_speak', {text: 'after the stop'}).then(done('speak'), done('speak failed'));
  var available = shell.invoke('tts_available', {}).then(done('available'));
  // While the cancel waits: other commands answer, and frames are painted.
  await shell.event.emit('e2e://while-stopping', 1);
  order.push('emitted');
  for (var frames = 0; frames < 5; frames += 1)
    await new Promise(function (r) { requestAnimationFrame(function () { r(); }); });
  order.push('painted');
  return {stop: await stop, speak: await speak, available: await available, order: order};
})()
""")
        # Both before the stop's answer, which takes the cancel's 2 s: the
        # window went on meanwhile. The calls behind the stop answer in the
        # order they came.
        self.assertEqual(timings["order"], ["emitted", "painted", "stop", "speak", "available"], timings)
        # The stop answers once its cancel is given up after 2 s (the
        # stand-in never ends by itself).
        self.assertGreater(timings["stop"], 1900, timings)
        self.assertLess(timings["stop"], 20000, timings)
        self.wait_spoken("after the stop")


if __name__ == "__main__":
    main()
