"""The self-updater from the panel page: an installer streamed in chunks with
one progress event per chunk, its start, and the shell's exit that follows."""

import base64
import json
import os
import time

from harness import E2ETestCase, PANEL_HOST, main, record_dir, wait_until

# Streams CHUNKS through the update commands, collects the progress events,
# then (when INSTALL) asks for the install. Each step is reported.
PAGE_SCRIPT = r"""
(async function () {
  var S = window.__VESKO_SHELL__;
  var CHUNKS = __CHUNKS__;
  var events = [];
  await S.event.listen('vesko://update-progress', function (ev) { events.push(ev.payload); });
  var out = {kind: 'update-download', received: []};
  try {
    out.path = await S.invoke('vesko_update_begin', {filename: __NAME__, total: __TOTAL__});
    for (var i = 0; i < CHUNKS.length; i++)
      out.received.push(await S.invoke('vesko_update_chunk', {data: CHUNKS[i]}));
  } catch (e) { out.error = String(e); }
  // Events arrive in the order they were sent: once one emitted after the
  // last chunk is here, every progress event is in, a stray extra one too.
  var marked;
  var marker = new Promise(function (r) { marked = r; });
  await S.event.listen('e2e://after-chunks', function () { marked(); });
  await S.event.emit('e2e://after-chunks', {});
  await marker;
  out.events = events;
  await __t.report(out);
  if (!__INSTALL__) return;
  var rec = {kind: 'update-install'};
  try { rec.value = await S.invoke('vesko_update_install', {}); rec.ok = true; }
  catch (e) { rec.ok = false; rec.error = String(e); }
  __t.report(rec);
})();
"""


def installer_script():
    """A stand-in installer that notes when it started, padded to a few chunks."""
    started = os.path.join(record_dir(), "update-installer.started")
    head = "#!/bin/sh\nprintf '%%s %%s\\n' \"$(date +%%s.%%N)\" \"$#\" >> '%s'\n" % started
    return (head + "#" + "x" * 5000 + "\n").encode("utf-8")


def percent(received, total):
    if total == 0:
        return -1
    return min(int(received * 100 / total + 0.5), 100)


class Updater(E2ETestCase):
    def download_page(self, name, content, total, sizes, install):
        chunks, at = [], 0
        for size in sizes:
            chunks.append(base64.b64encode(content[at:at + size]).decode("ascii"))
            at += size
        assert at == len(content)
        script = (PAGE_SCRIPT.replace("__NAME__", json.dumps(name))
                  .replace("__TOTAL__", json.dumps(total))
                  .replace("__INSTALL__", "true" if install else "false")
                  .replace("__CHUNKS__", json.dumps(chunks)))
        self.platform.page("/app/sleep", script=script)

    def expected_events(self, content, total, sizes):
        out, received = [], 0
        for size in sizes:
            received += size
            out.append({"received": received, "total": total, "percent": percent(received, total)})
        return out

    def test_each_chunk_sends_one_progress_event(self):
        content = installer_script()
        sizes = [1, 700, 1500, len(content) - 2201 - 800, 800]
        for total in (len(content), 0):
            with self.subTest(total=total):
                self.platform.reset()
                self.download_page("Shell.AppImage", content, total, sizes, install=False)
                prog = self.start_program()
                rep = self.platform.wait_for_data(kind="update-download")
                self.assertNotIn("error", rep)
                self.assertEqual(rep["path"], os.path.join(os.environ["TMPDIR"], "vesko-update", "Shell.AppImage"))
                want = self.expected_events(content, total, sizes)
                self.assertEqual(rep["received"], [e["received"] for e in want])
                self.assertEqual(rep["events"], want)
                # The payload keeps its member order: received, total, percent.
                self.assertEqual([list(e) for e in rep["events"]], [["received", "total", "percent"]] * len(want))
                with open(rep["path"], "rb") as f:
                    self.assertEqual(f.read(), content)
                prog.stop()

    def test_install_starts_the_installer_and_the_shell_exits(self):
        content = installer_script()
        self.download_page("Shell.AppImage", content, len(content), [3000, len(content) - 3000], install=True)
        prog = self.start_program()
        rep = self.platform.wait_for_data(kind="update-install")
        self.assertTrue(rep["ok"], rep)
        path = os.path.join(os.environ["TMPDIR"], "vesko-update", "Shell.AppImage")
        self.assertEqual(rep["value"], path)

        started = os.path.join(record_dir(), "update-installer.started")
        def start_line():
            with open(started) as f:
                return f.read().strip()
        line = wait_until(start_line, what="installer start")
        started_at, argc = line.split()
        self.assertEqual(argc, "0")  # an AppImage gets no arguments
        self.assertEqual(prog.wait(), 0)
        ended_at = time.time()
        # The shell waits about 0.9 s after the start before it exits.
        self.assertGreater(ended_at - float(started_at), 0.6)
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o755)
        self.assertTrue(os.path.exists(path))

    def test_a_start_failure_leaves_the_shell_running(self):
        content = b"MZ not runnable here"
        self.download_page("Setup.exe", content, len(content), [len(content)], install=True)
        prog = self.start_program()
        rep = self.platform.wait_for_data(kind="update-install")
        self.assertFalse(rep["ok"], rep)
        self.assertEqual(rep["error"], "Failed to start installer: Permission denied (os error 13)")
        # A started installer has the shell quit 0.9 s later; nothing but
        # time can show that this one does not.
        time.sleep(2.5)
        self.assertTrue(prog.running(), prog.stderr())

    def test_another_window_on_the_panel_host_is_refused(self):
        # A further panel window's page passes the permission check but is not
        # the main window's panel page, so the updater refuses it.
        self.platform.page("/app/other", script="")
        prog = self.start_program()
        self.platform.wait_for_load(host=PANEL_HOST, path="/app/sleep")
        opened = self.platform.call("vesko_open_window", {"url": "https://app.vesko.io/app/other",
                                                          "label": "vesko-battle-1"}, host=PANEL_HOST,
                                    path="/app/sleep")
        self.assertTrue(opened["ok"], opened)
        self.platform.wait_for_load(host=PANEL_HOST, path="/app/other")
        refused = "update: not the application's own page"
        for name, args in (("vesko_update_begin", {"filename": "Refused.exe", "total": 1}),
                           ("vesko_update_chunk", {"data": "QQ=="}),
                           ("vesko_update_install", {})):
            rep = self.platform.call(name, args, host=PANEL_HOST, path="/app/other")
            self.assertEqual(rep.get("error"), refused, rep)
        self.assertFalse(os.path.exists(os.path.join(os.environ["TMPDIR"], "vesko-update", "Refused.exe")))
        self.assertTrue(prog.running())


    def test_a_named_pipe_at_the_file_name_is_refused_at_once(self):
        folder = os.path.join(os.environ["TMPDIR"], "vesko-update")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        pipe = os.path.join(folder, "Stuck.AppImage")
        os.mkfifo(pipe, 0o600)
        self.platform.page("/app/sleep", script="")
        prog = self.start_program()
        self.platform.wait_for_load(host=PANEL_HOST, path="/app/sleep")
        # Opening the pipe to write would wait for a reader for ever: the
        # answer, and its text, show that it was refused without that.
        rep = self.platform.call("vesko_update_begin", {"filename": "Stuck.AppImage", "total": 5},
                                 host=PANEL_HOST, path="/app/sleep")
        self.assertEqual(rep.get("error"), "the download file is not a regular file", rep)
        # Nothing was written into it, and the window still answers.
        fd = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK)
        try:
            self.assertEqual(os.read(fd, 10), b"")
        finally:
            os.close(fd)
        self.assertTrue(self.platform.call("tts_available", {}, host=PANEL_HOST, path="/app/sleep")["ok"])
        self.assertEqual(self.platform.call("vesko_update_chunk", {"data": "QQ=="}, host=PANEL_HOST,
                                            path="/app/sleep").get("error"), "no download in progress")
        self.assertTrue(prog.running())

if __name__ == "__main__":
    main()
