"""Events of files in one folder, watched with inotify (through ctypes, read
by a thread of its own). Opens are always watched too: inotify merges an
event into an identical one still unread, and the opens keep the others
apart."""

import ctypes
import os
import select
import struct
import threading

IN_CLOSE_WRITE = 0x08
IN_CLOSE_NOWRITE = 0x10
IN_OPEN = 0x20


class FolderWatch:
    """Calls `on_event(name)` for each event of `mask` on a file named `name`
    in `folder`, on the watch's own thread."""

    def __init__(self, folder, name, mask, on_event):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.name = name
        self.mask = mask
        self.on_event = on_event
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if self.libc.inotify_add_watch(self.fd, folder.encode(), mask | IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch")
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
                if mask & self.mask and name == self.name:
                    self.on_event(name)

    def close(self):
        self.stopping = True
        self.thread.join()
        os.close(self.fd)


class CloseWriteWatch:
    """Sizes of one file each time it is closed after writing: how the
    shell's download commands write a package, chunk by chunk. The begin
    command closes the new, empty file once, and every chunk command opens,
    appends and closes it once."""

    def __init__(self, folder, name):
        self.path = os.path.join(folder, name)
        self.sizes = []
        self.watch = FolderWatch(folder, name, IN_CLOSE_WRITE, self._closed)

    def _closed(self, _name):
        try:
            self.sizes.append(os.path.getsize(self.path))
        except OSError:
            self.sizes.append(None)

    def close(self):
        self.watch.close()

    def chunks(self):
        """The bytes each write added, from an empty file on."""
        sizes = [0] + [s for s in self.sizes if s]
        return [b - a for a, b in zip(sizes, sizes[1:]) if b > a]
