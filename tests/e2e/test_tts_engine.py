"""A smoke test with Debian's real spd-say and speech-dispatcher (its dummy
output module is enough here): the page's speak message reaches the engine."""

import os
import shutil
import subprocess
import unittest

from harness import E2ETestCase, main, wait_until

HOST = "app.vesko.io"
PANEL_PATH = "/app/sleep"


def engine_running():
    return subprocess.run(["pgrep", "-x", "speech-dispatch"], stdout=subprocess.DEVNULL).returncode == 0 or \
        subprocess.run(["pgrep", "-f", "speech-dispatcher --spawn"], stdout=subprocess.DEVNULL).returncode == 0


@unittest.skipUnless(shutil.which("spd-say", path="/usr/bin") and os.path.exists("/usr/bin/speech-dispatcher"),
                     "speech-dispatcher is not installed")
class RealSpeechEngine(E2ETestCase):
    def test_speak_reaches_speech_dispatcher(self):
        self.assertFalse(engine_running())
        # Without the stand-ins on PATH, `which` finds the real spd-say.
        self.start_program(env={"VESKO_SHARED_SIGNIN": "0", "PATH": "/usr/bin:/bin"})
        self.platform.wait_for_load(host=HOST, path=PANEL_PATH)
        self.assertEqual(self.platform.call("tts_available", {}, host=HOST, path=PANEL_PATH).get("value"), True)
        rep = self.platform.call("tts_speak", {"text": "smoke test", "lang": "en"}, host=HOST, path=PANEL_PATH)
        self.assertTrue(rep.get("ok"), rep)
        self.assertIsNone(rep.get("value"))
        # spd-say autostarts the engine and hands it the text.
        wait_until(engine_running, interval=0.1, what="speech-dispatcher started by spd-say")
        rep = self.platform.call("tts_stop", {}, host=HOST, path=PANEL_PATH)
        self.assertTrue(rep.get("ok"), rep)


if __name__ == "__main__":
    main()
