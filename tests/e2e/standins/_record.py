#!/usr/bin/python3
"""Recording stand-in for a desktop program (see tests/e2e/README.md).

Appends one JSON line about the call to $VESKO_RECORD_DIR/<name>.jsonl, then
behaves as the knob files in $VESKO_RECORD_DIR say:
  <name>.stdout    text written to standard output
  <name>.stderr    text written to standard error
  <name>.sleep_ms  milliseconds to wait before exiting
  <name>.exit      exit code (default 0)
  <name>.hang_arg  a call that carries this argument never ends on its own
  <name>.hold      each call waits (once recorded) until <name>.released exists
pkexec runs its command (options skipped) unless pkexec.exit is present, and
exits with that command's code.
"""
import fcntl
import json
import os
import subprocess
import sys
import time


def knob(rec_dir, name, suffix):
    try:
        with open(os.path.join(rec_dir, name + "." + suffix), "r", encoding="utf-8") as f:
            return f.read()
    except OSError:
        return None


def main():
    name = sys.argv[1]
    argv = [name] + sys.argv[2:]
    rec_dir = os.environ.get("VESKO_RECORD_DIR") or "/tmp"
    env = {k: v for k, v in os.environ.items()
           if k.startswith("WEBKIT_") or k.startswith("VESKO_")}
    try:
        cwd = os.getcwd()
    except OSError:
        cwd = None
    line = {"argv": argv, "cwd": cwd, "env": env, "time": time.time(),
            "pid": os.getpid(), "ppid": os.getppid()}
    os.makedirs(rec_dir, exist_ok=True)
    path = os.path.join(rec_dir, name + ".jsonl")
    with open(path, "a", encoding="utf-8") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        f.write(json.dumps(line) + "\n")
        f.flush()
        fcntl.flock(f, fcntl.LOCK_UN)

    out = knob(rec_dir, name, "stdout")
    if out:
        sys.stdout.write(out)
        sys.stdout.flush()
    err = knob(rec_dir, name, "stderr")
    if err:
        sys.stderr.write(err)
        sys.stderr.flush()
    hang_arg = knob(rec_dir, name, "hang_arg")
    if hang_arg is not None and hang_arg in argv[1:]:
        while True:
            time.sleep(60)
    if knob(rec_dir, name, "hold") is not None:
        while knob(rec_dir, name, "released") is None:
            time.sleep(0.02)
    sleep_ms = knob(rec_dir, name, "sleep_ms")
    if sleep_ms and sleep_ms.strip():
        time.sleep(int(sleep_ms.strip()) / 1000.0)

    code = knob(rec_dir, name, "exit")
    if code is not None and code.strip():
        sys.exit(int(code.strip()))

    if name == "pkexec":
        rest = sys.argv[2:]
        # pkexec's own options come before the program.
        while rest and rest[0].startswith("--"):
            opt = rest.pop(0)
            if opt == "--user" and rest:
                rest.pop(0)
        if rest:
            try:
                sys.exit(subprocess.call(rest))
            except OSError as e:
                sys.stderr.write("pkexec: %s: %s\n" % (rest[0], e.strerror))
                sys.exit(127)
    sys.exit(0)


if __name__ == "__main__":
    main()
