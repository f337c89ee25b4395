"""Sizes of a file each time it is closed after writing, watched with inotify:
how the shell's download commands write a package, chunk by chunk."""

import ctypes
import os
import select
import struct
import threading


class CloseWriteWatch:
    """Sizes of one file each time it is closed after writing (inotify through
    ctypes, read by a thread of its own): the shell's begin command closes the
    new, empty file once, and every chunk command opens, appends and closes it
    once. Opens are watched too: inotify merges an event into an identical one
    still unread, and the opens keep the closes apart."""

    IN_CLOSE_WRITE = 0x08
    IN_OPEN = 0x20

    def __init__(self, folder, name):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.path = os.path.join(folder, name)
        self.name = name
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if self.libc.inotify_add_watch(self.fd, folder.encode(), self.IN_CLOSE_WRITE | self.IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch")
        self.sizes = []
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
                if mask & self.IN_CLOSE_WRITE and name == self.name:
                    try:
                        self.sizes.append(os.path.getsize(self.path))
                    except OSError:
                        self.sizes.append(None)

    def close(self):
        self.stopping = True
        self.thread.join()
        os.close(self.fd)

    def chunks(self):
        """The bytes each write added, from an empty file on."""
        sizes = [0] + [s for s in self.sizes if s]
        return [b - a for a, b in zip(sizes, sizes[1:]) if b > a]

