"""perf record over one stretch of a benchmark, for finding where the time
goes (the benchmarks' --perf option)."""

import os
import signal
import subprocess


class Profile:
    """perf record -g of one process into `path` until stop(); does nothing
    when `path` is None. PERF_EVENT picks another event (e.g. page-faults)."""

    def __init__(self, path, pid):
        self.proc = None
        if path:
            self.proc = subprocess.Popen(
                ["perf", "record", "-g", "-e", os.environ.get("PERF_EVENT", "cycles"), "-o", os.path.abspath(path),
                 "-p", str(pid)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        if self.proc:
            self.proc.send_signal(signal.SIGINT)
            self.proc.wait()
            self.proc = None
