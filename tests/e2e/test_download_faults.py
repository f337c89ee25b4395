"""Downloads that go wrong, in the real shell: a temporary folder that fills up
while chunks arrive (a 4 MiB tmpfs), and a program killed in the middle of an
install, whose set-apart download the next run removes."""

import json
import os
import signal
import subprocess
import time

from harness import E2ETestCase, PANEL_HOST, main, records, set_standin, wait_for_records

MIB = 1 << 20
NO_SPACE = "No space left on device (os error 28)"
FAILED = "a chunk of the download failed"

# Begins a download with no total, sends six chunks of 1 MiB and asks for the
# install; gives each answer.
STREAM = r"""
(async function () {
  var S = window.__VESKO_SHELL__;
  var bytes = new Uint8Array(1 << 20);
  for (var i = 0; i < bytes.length; i++) bytes[i] = (i * 7) & 255;
  var text = '';
  for (var at = 0; at < bytes.length; at += 0x8000)
    text += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
  var data = btoa(text);
  async function answer(name, args) {
    try { return {ok: true, value: await S.invoke(name, args)}; }
    catch (e) { return {ok: false, error: String(e)}; }
  }
  var out = {begin: await answer(__PREFIX__ + 'begin', {filename: __NAME__, total: null}), chunks: []};
  for (var n = 0; n < 6; n++) out.chunks.push(await answer(__PREFIX__ + 'chunk', {data: data}));
  out.install = await answer(__PREFIX__ + 'install', __INSTALL_ARGS__);
  return out;
})()
"""


def tmp_path(*parts):
    return os.path.join(os.environ["TMPDIR"], *parts)


def age(folder, seconds):
    """As if the folder and what it holds had lain there that long."""
    then = time.time() - seconds
    for name in os.listdir(folder):
        os.utime(os.path.join(folder, name), (then, then))
    os.utime(folder, (then, then))


class DownloadFaults(E2ETestCase):
    def small_folder(self, name):
        """The download folder as a 4 MiB file system of its own."""
        folder = tmp_path(name)
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m,mode=0700", "tmpfs", folder], check=True)
        # After tearDown has stopped the program.
        self.addCleanup(subprocess.run, ["umount", "-l", folder], check=False)
        return folder

    def start(self):
        prog = self.start_program()
        self.platform.wait_for_load(host=PANEL_HOST, path="/app/sleep")
        return prog

    def stream(self, prefix, name, install_args):
        script = (STREAM.replace("__PREFIX__", json.dumps(prefix)).replace("__NAME__", json.dumps(name))
                  .replace("__INSTALL_ARGS__", json.dumps(install_args)))
        rep = self.platform.run_in_page(script, host=PANEL_HOST, timeout=120)
        self.assertTrue(rep["ok"], rep)
        return rep["value"]

    def assert_full_after_four(self, out, path):
        self.assertEqual(out["begin"], {"ok": True, "value": path})
        self.assertEqual(out["chunks"], [{"ok": True, "value": n * MIB} for n in (1, 2, 3, 4)]
                         + [{"ok": False, "error": NO_SPACE}] * 2)
        self.assertEqual(out["install"], {"ok": False, "error": FAILED})

    def test_a_korvel_download_that_ran_out_of_space_is_not_installed(self):
        folder = self.small_folder("vesko-korvel")
        self.start()
        apps = os.path.join(os.environ["HOME"], "Applications")
        # One after the other in the same run: the failed one's file is gone,
        # so the next has its space.
        for name in ("tool_1.0_amd64.deb", "Tool.AppImage"):
            with self.subTest(name=name):
                path = os.path.join(folder, name)
                out = self.stream("vesko_korvel_", name, {"kind": None})
                self.assert_full_after_four(out, path)
                # Answered after any package work would have ended.
                self.assertEqual(records("pkexec"), [])
                self.assertEqual(records("apt-get"), [])
                self.assertFalse(os.path.exists(apps) and os.listdir(apps), apps)
                self.assertEqual(os.listdir(folder), [])

    def test_an_update_that_ran_out_of_space_is_not_started(self):
        folder = self.small_folder("vesko-update")
        prog = self.start()
        path = os.path.join(folder, "setup.deb")
        out = self.stream("vesko_update_", "setup.deb", {})
        self.assert_full_after_four(out, path)
        self.assertEqual(os.path.getsize(path), 4 * MIB)  # update files stay

        # The same name again makes room and starts clean. Its installer start
        # is the only one, and the quit comes about 0.9 s after it: a start or
        # a quit of the failed install would have come first.
        # (The page's own report of it may be cut off by the quit.)
        self.platform.eval(r"""
(async function () {
  var S = window.__VESKO_SHELL__;
  await S.invoke('vesko_update_begin', {filename: 'setup.deb', total: 4});
  await S.invoke('vesko_update_chunk', {data: 'ZGViIQ=='});
  return await S.invoke('vesko_update_install', {});
})()
""", host=PANEL_HOST)
        started = wait_for_records("xdg-open", 1)[0]
        self.assertEqual(prog.wait(10), 0)
        ended = time.time()
        self.assertEqual([r["argv"] for r in records("xdg-open")], [["xdg-open", path]])
        self.assertGreater(ended - started["time"], 0.6)

    def test_a_killed_install_leaves_a_folder_that_the_next_run_removes(self):
        set_standin("pkexec", hang_arg="apt-get")
        prog = self.start()
        content = "ZGViIQ=="  # 4 bytes
        rep = self.platform.run_in_page(r"""
(async function () {
  var S = window.__VESKO_SHELL__;
  await S.invoke('vesko_korvel_begin', {filename: 'tool.deb', total: 4});
  await S.invoke('vesko_korvel_chunk', {data: '%s'});
  S.invoke('vesko_korvel_install', {kind: null});  // never answers: pkexec hangs
  return true;
})()
""" % content, host=PANEL_HOST)
        self.assertTrue(rep["ok"], rep)
        given = wait_for_records("pkexec", 1)[0]["argv"][4]
        leftover = os.path.dirname(given)
        self.assertTrue(os.path.basename(leftover).startswith(".install-"), given)

        os.kill(prog.pid, signal.SIGKILL)
        self.assertEqual(prog.wait(), -signal.SIGKILL)
        self.assertTrue(os.path.isfile(given))

        # And one that an older run left days ago.
        planted = tmp_path("vesko-korvel", ".install-Plant1")
        os.makedirs(planted)
        with open(os.path.join(planted, "old.deb"), "wb") as f:
            f.write(b"d" * 65536)
        age(planted, 3 * 86400)

        # The killed run's pkexec still waits and may yet hand the file to
        # apt-get: its folder stays while it is young.
        self.platform.reset()
        self.start()
        began = self.platform.call("vesko_korvel_begin", {"filename": "next.deb", "total": 1}, host=PANEL_HOST)
        self.assertTrue(began["ok"], began)
        self.assertEqual(sorted(os.listdir(tmp_path("vesko-korvel"))), sorted(["next.deb", os.path.basename(leftover)]))

        # An hour and more later it counts as abandoned.
        age(leftover, 2 * 3600)
        began = self.platform.call("vesko_korvel_begin", {"filename": "next.deb", "total": 1}, host=PANEL_HOST)
        self.assertTrue(began["ok"], began)
        self.assertEqual(sorted(os.listdir(tmp_path("vesko-korvel"))), ["next.deb"])


if __name__ == "__main__":
    main()
