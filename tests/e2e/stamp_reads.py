"""Reads of the signed-out stamp, watched with inotify: each check of the
program's watcher (every 1.5 s) and of its focus listener opens the stamp,
reads it and closes it. A test that has seen N reads after writing a stamp
knows that N checks have looked at it."""

import os
import threading
import time

from inotify_watch import IN_CLOSE_NOWRITE, FolderWatch

STAMP = "signed-out-at"


class StampReads:
    def __init__(self, folder):
        os.makedirs(folder, mode=0o700, exist_ok=True)
        self.lock = threading.Condition()
        self.reads = 0
        self.watch = FolderWatch(folder, STAMP, IN_CLOSE_NOWRITE, self._read)

    def _read(self, _name):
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
        self.watch.close()
