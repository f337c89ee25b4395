#!/usr/bin/python3
"""Two builds of one tree, copied into two different temporary folders, give
the same Debian package byte for byte. Each copy is built from scratch by
scripts/package.sh, as a user builds the package; the second build runs in
another time zone and with another umask.

VESKO_BUILD_JOBS sets each build's parallelism (default 3; the two builds
run at once). On a difference the two packages are kept under
$VESKO_E2E_ARTIFACTS, and the members and files that differ are named."""

import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from debfile import ar_members  # noqa: E402


def copy_tree(dest):
    # Not part of the tree: build folders, packages, Git's data, Python caches.
    def ignore(folder, names):
        at_top = os.path.samefile(folder, SOURCE)
        return {n for n in names
                if n == "__pycache__" or (at_top and (n.startswith("build") or n in ("dist", ".git")))}
    shutil.copytree(SOURCE, dest, symlinks=True, ignore=ignore)


def build_package(tree, env, umask, log):
    def set_umask():
        os.umask(umask)
    with open(log, "wb") as out:
        r = subprocess.run(["bash", "scripts/package.sh"], cwd=tree, env=env, stdin=subprocess.DEVNULL,
                           stdout=out, stderr=subprocess.STDOUT, preexec_fn=set_umask)
    if r.returncode != 0:
        with open(log, "rb") as f:
            raise AssertionError("scripts/package.sh in %s failed (%d):\n%s"
                                 % (tree, r.returncode, f.read().decode("utf-8", "replace")[-6000:]))
    debs = sorted(n for n in os.listdir(os.path.join(tree, "dist")) if n.endswith(".deb"))
    if len(debs) != 1:
        raise AssertionError("%s/dist holds %r, not one package" % (tree, debs))
    return os.path.join(tree, "dist", debs[0])


def differences(first, second):
    """What differs between two packages: members, then files of the archives."""
    found = []
    a, b = ar_members(first), ar_members(second)
    if [m[:2] for m in a] != [m[:2] for m in b]:
        found.append("members (name, time): %r against %r" % ([m[:2] for m in a], [m[:2] for m in b]))
    for (name, _, data_a), (_, _, data_b) in zip(a, b):
        if data_a == data_b:
            continue
        found.append("member %s" % name)
        if ".tar" not in name:
            continue
        with tarfile.open(fileobj=io.BytesIO(data_a), mode="r:*") as ta, \
                tarfile.open(fileobj=io.BytesIO(data_b), mode="r:*") as tb:
            ea, eb = {e.name: e for e in ta.getmembers()}, {e.name: e for e in tb.getmembers()}
            for path in sorted(set(ea) | set(eb)):
                x, y = ea.get(path), eb.get(path)
                if x is None or y is None:
                    found.append("  %s only in the %s" % (path, "first" if y is None else "second"))
                    continue
                if (x.mode, x.mtime, x.uid, x.gid, x.size) != (y.mode, y.mtime, y.uid, y.gid, y.size):
                    found.append("  %s: mode/time/owner/size %r against %r"
                                 % (path, (x.mode, x.mtime, x.uid, x.gid, x.size),
                                    (y.mode, y.mtime, y.uid, y.gid, y.size)))
                elif x.isfile() and ta.extractfile(x).read() != tb.extractfile(y).read():
                    found.append("  %s: content" % path)
    return found


class Reproducible(unittest.TestCase):
    def test_two_builds_in_two_folders_give_the_same_package(self):
        cmake = os.environ.get("VESKO_CMAKE")
        path = os.environ.get("PATH", "")
        if cmake:
            # package.sh calls cmake and cpack by name: the build's own first.
            path = os.path.dirname(cmake) + os.pathsep + path
        jobs = os.environ.get("VESKO_BUILD_JOBS", "3")
        base = {k: v for k, v in os.environ.items()
                if k not in ("SOURCE_DATE_EPOCH", "VESKO_PACKAGE_BUILD_DIR")}
        base.update(PATH=path, VESKO_BUILD_JOBS=jobs)

        first_dir = tempfile.mkdtemp(prefix="reproducible-a-")
        second_dir = tempfile.mkdtemp(prefix="reproducible-b-")
        self.addCleanup(shutil.rmtree, first_dir, True)
        self.addCleanup(shutil.rmtree, second_dir, True)
        first_tree = os.path.join(first_dir, "vesko-sleep")
        second_tree = os.path.join(second_dir, "elsewhere", "a-longer-folder-name")
        copy_tree(first_tree)
        copy_tree(second_tree)

        runs = [(first_tree, dict(base, TZ="UTC"), 0o022),
                (second_tree, dict(base, TZ="Pacific/Kiritimati"), 0o002)]
        debs, errors = [None, None], []

        def build(i):
            tree, env, umask = runs[i]
            try:
                debs[i] = build_package(tree, env, umask, os.path.join(os.path.dirname(tree), "package.log"))
            except Exception as e:  # reported below, after both have ended
                errors.append(e)
        threads = [threading.Thread(target=build, args=(i,)) for i in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if errors:
            raise errors[0]

        self.assertEqual(os.path.basename(debs[0]), os.path.basename(debs[1]))
        with open(debs[0], "rb") as a, open(debs[1], "rb") as b:
            same = a.read() == b.read()
        if not same:
            found = differences(debs[0], debs[1])
            art = os.environ.get("VESKO_E2E_ARTIFACTS")
            if art:
                os.makedirs(art, exist_ok=True)
                for tag, deb in zip(("first", "second"), debs):
                    shutil.copy(deb, os.path.join(art, "reproducible-%s-%s" % (tag, os.path.basename(deb))))
            self.fail("the two packages differ:\n" + "\n".join(found or ["(in the ar framing only)"]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
