"""Reads of the signed-out stamp, watched with inotify: each check of the
program's watcher (every 1.5 s) and of its focus listener opens the stamp,
reads it and closes it. A test that has seen N reads after writing a stamp
knows that N checks have looked at it."""

import ctypes
import os
import select
import struct
import threading
import time

STAMP = "signed-out-at"


class StampReads:
    IN_CLOSE_NOWRITE = 0x10
    IN_OPEN = 0x20

    def __init__(self, folder):
        os.makedirs(folder, mode=0o700, exist_ok=True)
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        # Opens too: inotify merges an event into an identical one still
        # unread, and the opens keep the closes apart.
        if self.libc.inotify_add_watch(self.fd, folder.encode(), self.IN_CLOSE_NOWRITE | self.IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch")
        self.lock = threading.Condition()
        self.reads = 0
        self.stopping = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopping:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                continue
            at = 0
            while at + 16 <= len(data):
                _wd, mask, _cookie, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + length].rstrip(b"\0").decode("utf-8", "replace")
                at += 16 + length
                if mask & self.IN_CLOSE_NOWRITE and name == STAMP:
                    with self.lock:
                        self.reads += 1
                        self.lock.notify_all()

    def count(self):
        with self.lock:
            return self.reads

    def wait_for(self, count, timeout):
        """Wait until `count` reads in all have been seen; gives the count."""
        end = time.monotonic() + timeout
        with self.lock:
            while self.reads < count:
                left = end - time.monotonic()
                if left <= 0:
                    raise AssertionError("timed out after %.1fs waiting for %d read(s) of the stamp (%d seen)"
                                         % (timeout, count, self.reads))
                self.lock.wait(left)
            return self.reads

    def close(self):
        self.stopping = True
        self.thread.join()
        os.close(self.fd)
