#!/usr/bin/python3
"""The Debian package as users get it: cpack builds it from this build, then
its name, control fields, files and their times, the hardening of its
programs, maintainer scripts, desktop entry, AppStream record, lintian's
verdict, and the program started from the unpacked package in the sandbox,
on X11 and on Wayland.

Needs VESKO_BUILD_DIR (the build folder with CPackConfig.cmake) and runs in
tests/e2e/sandbox.sh. Nothing is installed on the machine: the package is
only unpacked into a temporary folder."""

import configparser
import gzip
import io
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
from harness import PANEL_HOST, Program, wait_until, x11  # noqa: E402
sys.path.insert(0, HERE)
from debfile import ar_members  # noqa: E402
from shared_record import SigninCase, store_record  # noqa: E402

with open(os.path.join(SOURCE, "config", "app.json"), encoding="utf-8") as f:
    APP = json.load(f)
APP_ID = APP["identity"]["identifier"]
VERSION = APP["identity"]["version"]
DESCRIPTION = APP["package"]["description"]
PACKAGE = "vesko-sleep"
# Where a private library of the program is installed, beside nothing else.
PRIVATE_LIBDIR = "usr/lib/vesko-sleep/"

# Every file of the package, with its mode, apart from private libraries.
EXPECTED_FILES = {
    "usr/bin/vesko-sleep": 0o755,
    "usr/share/applications/%s.desktop" % APP_ID: 0o644,
    "usr/share/icons/hicolor/32x32/apps/%s.png" % APP_ID: 0o644,
    "usr/share/icons/hicolor/48x48/apps/%s.png" % APP_ID: 0o644,
    "usr/share/icons/hicolor/64x64/apps/%s.png" % APP_ID: 0o644,
    "usr/share/icons/hicolor/128x128/apps/%s.png" % APP_ID: 0o644,
    "usr/share/icons/hicolor/256x256/apps/%s.png" % APP_ID: 0o644,
    "usr/share/metainfo/%s.metainfo.xml" % APP_ID: 0o644,
    "usr/share/doc/vesko-sleep/copyright": 0o644,
    "usr/share/doc/vesko-sleep/changelog.gz": 0o644,
    "usr/share/man/man1/vesko-sleep.1.gz": 0o644,
}


CHANGELOG = os.path.join(SOURCE, "packaging", "changelog")


def run(cmd, check=True, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240, **kw)
    out, err = r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")
    if check and r.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(cmd), r.returncode, out, err))
    return r.returncode, out, err


class Built:
    """The package, built once for all tests, and its unpacked tree."""
    work = deb = root = None

    @classmethod
    def get(cls):
        if cls.deb is None:
            build = os.environ.get("VESKO_BUILD_DIR")
            if not build:
                raise unittest.SkipTest("VESKO_BUILD_DIR is not set")
            cls.work = tempfile.mkdtemp(prefix="package-", dir=os.environ.get("TMPDIR"))
            cpack = os.environ.get("VESKO_CPACK") or "cpack"
            # The package's own time, not one from the caller's environment.
            env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
            run([cpack, "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"),
                 "-B", os.path.join(cls.work, "cpack")], env=env)
            debs = [n for n in os.listdir(os.path.join(cls.work, "cpack")) if n.endswith(".deb")]
            if len(debs) != 1:
                raise AssertionError("cpack made %r, not one .deb" % (debs,))
            cls.deb = os.path.join(cls.work, "cpack", debs[0])
            cls.root = os.path.join(cls.work, "root")
            run(["dpkg", "-x", cls.deb, cls.root])
        return cls


def control_fields(deb):
    """The control file as a dict; continuation lines stay in the value."""
    _, out, _ = run(["dpkg-deb", "-f", deb])
    fields, key = {}, None
    for line in out.splitlines():
        if line.startswith((" ", "\t")) and key:
            fields[key] += "\n" + line
        elif ":" in line:
            key, value = line.split(":", 1)
            fields[key] = value.strip()
    return fields


def package_names(relation_field):
    """Package names of a Depends-style field, alternatives included."""
    names = set()
    for part in re.split(r"[,|]", relation_field):
        part = part.strip()
        if part:
            names.add(re.split(r"[\s(:]", part, maxsplit=1)[0])
    return names


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("%s is not a PNG file" % path)
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def elf_files(root):
    """Every ELF file under root, symbolic links left out."""
    found = []
    for top, _, names in os.walk(root):
        for n in names:
            p = os.path.join(top, n)
            if not os.path.islink(p) and is_elf(p):
                found.append(p)
    return sorted(found)


def host_multiarch():
    _, out, _ = run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"])
    return out.strip()


def changelog_time():
    _, out, _ = run(["dpkg-parsechangelog", "-l", CHANGELOG, "-STimestamp"])
    return int(out.strip())


# Functions that glibc has a checking twin __<name>_chk of: a program built
# with _FORTIFY_SOURCE calls the twin where the compiler cannot prove the
# plain call safe.
_fortifiable = None


def fortifiable_functions():
    global _fortifiable
    if _fortifiable is None:
        _, out, _ = run(["ldd", "/bin/sh"])
        libc = re.search(r"libc\.so\.6 => (\S+)", out).group(1)
        _, out, _ = run(["readelf", "--dyn-syms", "-W", libc])
        _fortifiable = set(re.findall(r"\s__(\w+)_chk(?:@\S*)?$", out, re.M))
    return _fortifiable


def undefined_functions(elf):
    """Names of the functions the file takes from other libraries."""
    _, out, _ = run(["readelf", "--dyn-syms", "-W", elf])
    names = set()
    for line in out.splitlines():
        cols = line.split()
        if len(cols) >= 8 and cols[3] == "FUNC" and cols[6] == "UND":
            names.add(cols[7].split("@")[0])
    return names


def desktop_entry(root):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str  # keys are case-sensitive
    parser.read(os.path.join(root, "usr/share/applications/%s.desktop" % APP_ID), encoding="utf-8")
    return parser["Desktop Entry"]


def mode_text(mode):
    return "".join(c if mode & (1 << (8 - i)) else "-" for i, c in enumerate("rwxrwxrwx"))


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pkg = Built.get()

    def entries(self):
        """(mode text, owner, path) of every entry of the data archive."""
        _, out, _ = run(["dpkg-deb", "-c", self.pkg.deb])
        rows = []
        for line in out.splitlines():
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            rows.append((mode, owner, path.split(" -> ")[0].removeprefix("./")))
        return rows

    def test_file_name(self):
        _, arch, _ = run(["dpkg", "--print-architecture"])
        self.assertEqual(os.path.basename(self.pkg.deb), "%s_%s_%s.deb" % (PACKAGE, VERSION, arch.strip()))

    def test_control_fields(self):
        fields = control_fields(self.pkg.deb)
        _, arch, _ = run(["dpkg", "--print-architecture"])
        for key, value in (("Package", PACKAGE), ("Version", VERSION), ("Architecture", arch.strip()),
                           ("Section", "utils"), ("Priority", "optional"),
                           ("Recommends", "speech-dispatcher, gnome-keyring, pkexec")):
            with self.subTest(field=key):
                self.assertEqual(fields.get(key), value)
        self.assertRegex(fields.get("Maintainer", ""), r"^Vesko <[^@\s<>]+@[^@\s<>]+>$")
        synopsis, _, body = fields["Description"].partition("\n")
        self.assertEqual(synopsis, DESCRIPTION)
        self.assertTrue(body.strip(), "the description has a body")
        self.assertNotIn("&", body, "no XML escapes in the description")

    def test_depends_cover_every_needed_library(self):
        # Each library the packaged programs and libraries need comes from a
        # package that Depends names, so dpkg-shlibdeps saw all of them.
        depends = package_names(control_fields(self.pkg.deb).get("Depends", ""))
        for name in ("libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libsecret-1-0", "libcurl4",
                     # what WebKit's web process sandbox runs
                     "bubblewrap", "xdg-dbus-proxy"):
            self.assertIn(name, depends)
        elves = elf_files(self.pkg.root)
        packaged = {os.path.basename(p) for p in elves}
        self.assertTrue(elves)
        for elf in elves:
            _, out, _ = run(["readelf", "-d", elf])
            needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)
            _, out, _ = run(["ldd", elf])
            found = dict(re.findall(r"^\s*(\S+) => (/\S+)", out, re.M))
            # The dynamic loader (needed by shared objects that use TLS) is
            # listed by its path alone.
            found.update((os.path.basename(p), p) for p in re.findall(r"^\s*(/\S+) \(0x", out, re.M))
            for soname in needed:
                if soname in packaged:
                    continue
                with self.subTest(elf=os.path.relpath(elf, self.pkg.root), library=soname):
                    self.assertIn(soname, found, "not a library of this machine")
                    path = os.path.realpath(found[soname])
                    owner = None
                    for candidate in (found[soname], path, path.replace("/usr/lib/", "/lib/", 1),
                                      path.replace("/lib/", "/usr/lib/", 1)):
                        code, out2, _ = run(["dpkg", "-S", candidate], check=False)
                        if code == 0:
                            owner = out2.split(":", 1)[0].strip()
                            break
                    self.assertIsNotNone(owner, "no package owns %s" % path)
                    self.assertIn(owner, depends)

    def test_file_list(self):
        files = {}
        for mode, owner, path in self.entries():
            with self.subTest(path=path):
                self.assertEqual(owner, "root/root")
                if mode.startswith("d"):
                    self.assertEqual(mode, "drwxr-xr-x")
                else:
                    files[path] = mode
        libs = {p: m for p, m in files.items() if p.startswith(PRIVATE_LIBDIR)}
        others = {p: m for p, m in files.items() if p not in libs}
        self.assertEqual(sorted(others), sorted(EXPECTED_FILES),
                         "files of the package (tests, benchmarks and test programs stay out)")
        for path, mode in others.items():
            self.assertEqual(mode, "-" + mode_text(EXPECTED_FILES[path]), path)
        for path in libs:
            with self.subTest(library=path):
                self.assertTrue(path.endswith(".so") or ".so." in path, path)
                self.assertTrue(is_elf(os.path.join(self.pkg.root, path)))

    def test_icons_have_the_size_of_their_folder(self):
        for size in ("32x32", "48x48", "64x64", "128x128", "256x256"):
            with self.subTest(size=size):
                path = os.path.join(self.pkg.root, "usr/share/icons/hicolor", size, "apps", APP_ID + ".png")
                w, h = size.split("x")
                self.assertEqual(png_size(path), (int(w), int(h)))

    def test_every_program_is_hardened(self):
        # What dpkg-buildflags' hardening=+all gives, in the executable and
        # in each private library: full RELRO with immediate binding, no text
        # relocations, the stack protector and fortified libc calls; the
        # executable is position-independent.
        elves = {os.path.relpath(p, self.pkg.root): p for p in elf_files(self.pkg.root)}
        self.assertIn("usr/bin/vesko-sleep", elves)
        self.assertTrue([p for p in elves if p.startswith(PRIVATE_LIBDIR)], sorted(elves))
        fortifiable = fortifiable_functions()
        self.assertIn("memcpy", fortifiable)
        for rel, elf in sorted(elves.items()):
            with self.subTest(elf=rel):
                _, segments, _ = run(["readelf", "-lW", elf])
                _, dynamic, _ = run(["readelf", "-dW", elf])
                self.assertRegex(segments, r"\bGNU_RELRO\b", "RELRO")
                self.assertRegex(dynamic, r"\(FLAGS\)\s.*\bBIND_NOW\b|\(FLAGS_1\)\s.*\bNOW\b", "BIND_NOW")
                self.assertNotRegex(dynamic, r"\(TEXTREL\)|\bTEXTREL\b", "text relocations")
                if rel.startswith("usr/bin/"):
                    self.assertRegex(dynamic, r"\(FLAGS_1\)\s.*\bPIE\b", "PIE")
                used = undefined_functions(elf)
                self.assertIn("__stack_chk_fail", used, "stack protector")
                protected = sorted(n for n in used if n.endswith("_chk") and n[2:-4] in fortifiable)
                unprotected = sorted(used & fortifiable)
                self.assertTrue(protected or not unprotected,
                                "only unprotected calls of fortifiable functions: %s" % unprotected)

    def test_file_times_and_order_are_fixed(self):
        # Every time in the package is the newest changelog entry's, and the
        # data archive lists its files in sorted order, so two builds of one
        # tree give the same bytes.
        stamp = changelog_time()
        members = ar_members(self.pkg.deb)
        self.assertEqual([m[0] for m in members][:1], ["debian-binary"])
        for name, mtime, data in members:
            with self.subTest(member=name):
                self.assertEqual(mtime, stamp)
                if ".tar" not in name:
                    continue
                with tarfile.open(fileobj=io.BytesIO(data), mode="r:*") as tar:
                    entries = tar.getmembers()
                self.assertTrue(entries)
                for entry in entries:
                    self.assertEqual(entry.mtime, stamp, entry.name)
                if name.startswith("data.tar"):
                    paths = [e.name for e in entries]
                    self.assertEqual(paths, sorted(paths))

    def test_appstream_record(self):
        path = os.path.join(self.pkg.root, "usr/share/metainfo/%s.metainfo.xml" % APP_ID)
        code, out, err = run(["appstreamcli", "validate", "--no-net", path], check=False)
        self.assertEqual(code, 0, out + err)
        component = ElementTree.parse(path).getroot()
        self.assertEqual((component.tag, component.get("type")), ("component", "desktop-application"))
        self.assertEqual(component.findtext("id"), APP_ID)
        entry = desktop_entry(self.pkg.root)
        self.assertEqual(component.findtext("name"), entry["Name"])
        self.assertEqual(component.findtext("summary"), DESCRIPTION)
        self.assertTrue(component.findtext("description/p", "").strip())
        self.assertIn(component.findtext("metadata_license"), ("CC0-1.0", "FSFAP"))
        self.assertEqual(component.findtext("project_license"), "LicenseRef-proprietary")
        launchable = component.find("launchable")
        self.assertEqual(launchable.get("type"), "desktop-id")
        self.assertTrue(os.path.isfile(os.path.join(self.pkg.root, "usr/share/applications", launchable.text)),
                        "the launchable is the packaged desktop entry")
        self.assertTrue(component.find("content_rating").get("type", "").startswith("oars-"))
        releases = component.findall("releases/release")
        self.assertEqual([(r.get("version"), r.get("date")) for r in releases][:1],
                         [(VERSION, time.strftime("%Y-%m-%d", time.gmtime(changelog_time())))])

    def test_changelog_and_copyright(self):
        path = os.path.join(self.pkg.root, "usr/share/doc/vesko-sleep/changelog.gz")
        with open(path, "rb") as f:
            self.assertEqual(f.read(8)[4:8], b"\0\0\0\0", "compressed without a time stamp")
        plain = os.path.join(self.pkg.work, "changelog")
        with gzip.open(path) as src, open(plain, "wb") as dst:
            dst.write(src.read())
        _, version, _ = run(["dpkg-parsechangelog", "-l", plain, "--show-field", "Version"])
        self.assertEqual(version.strip(), VERSION)
        _, source, _ = run(["dpkg-parsechangelog", "-l", plain, "--show-field", "Source"])
        self.assertEqual(source.strip(), PACKAGE)
        with open(os.path.join(self.pkg.root, "usr/share/doc/vesko-sleep/copyright"), encoding="utf-8") as f:
            self.assertTrue(f.readline().startswith("Format: https://www.debian.org/doc/packaging-manuals/"))

    def test_lintian_finds_no_error_or_warning(self):
        code, out, err = run(["lintian", "--display-info", "--fail-on", "error,warning", self.pkg.deb], check=False)
        print("lintian:\n" + (out or "(nothing)\n"))
        self.assertEqual([l for l in out.splitlines() if l[:2] in ("E:", "W:")], [])
        # Its hardening tags are only information, but they count here.
        self.assertEqual([l for l in out.splitlines() if " hardening-" in l], [])
        self.assertEqual(code, 0, out + err)

    def test_desktop_entry(self):
        path = os.path.join(self.pkg.root, "usr/share/applications/%s.desktop" % APP_ID)
        code, out, err = run(["desktop-file-validate", path], check=False)
        self.assertEqual((code, out + err), (0, ""))
        entry = desktop_entry(self.pkg.root)
        self.assertEqual(entry["Type"], "Application")
        self.assertEqual(entry["Name"], "Sleep")
        self.assertEqual(entry["Name[fa]"], "\u062e\u0648\u0627\u0628")
        self.assertEqual(entry["Icon"], APP_ID)
        self.assertEqual(entry["Comment"], DESCRIPTION)
        self.assertEqual(entry["Categories"], "Utility;")
        exec_argv = shlex.split(entry["Exec"])
        self.assertEqual(exec_argv, ["vesko-sleep", "%u"])
        self.assertTrue(os.access(os.path.join(self.pkg.root, "usr/bin", exec_argv[0]), os.X_OK))
        # GTK names the windows after the program, on X11 and on Wayland.
        self.assertEqual(entry["StartupWMClass"], exec_argv[0])

    def test_maintainer_scripts_refresh_only_what_is_installed(self):
        control = os.path.join(self.pkg.work, "control")
        if not os.path.isdir(control):
            run(["dpkg-deb", "-e", self.pkg.deb, control])
        # Recording stand-ins for the two tools: the real ones would change
        # this machine's caches.
        tools = os.path.join(self.pkg.work, "tools")
        log = os.path.join(self.pkg.work, "tools.log")
        os.makedirs(tools, exist_ok=True)
        for name in ("gtk-update-icon-cache", "update-desktop-database"):
            with open(os.path.join(tools, name), "w") as f:
                f.write('#!/bin/sh\necho "%s $*" >> %s\n' % (name, shlex.quote(log)))
            os.chmod(os.path.join(tools, name), 0o755)
        icon_theme = os.path.exists("/usr/share/icons/hicolor/index.theme")
        refresh = (["gtk-update-icon-cache --force --quiet /usr/share/icons/hicolor"] if icon_theme else []) + [
            "update-desktop-database -q /usr/share/applications"]
        cases = [
            ("postinst", "configure", tools, refresh),
            ("postinst", "abort-upgrade", tools, []),
            ("postrm", "remove", tools, refresh),
            ("postrm", "purge", tools, refresh),
            ("postrm", "upgrade", tools, []),
            ("postinst", "configure", os.path.join(self.pkg.work, "no-tools"), []),
            ("postrm", "remove", os.path.join(self.pkg.work, "no-tools"), []),
        ]
        for script, action, path, calls in cases:
            with self.subTest(script=script, action=action, path=os.path.basename(path)):
                file = os.path.join(control, script)
                self.assertEqual(os.stat(file).st_mode & 0o777, 0o755)
                if os.path.exists(log):
                    os.unlink(log)
                code, out, err = run(["/bin/sh", file, action], check=False, env={"PATH": path})
                self.assertEqual((code, out, err), (0, "", ""))
                logged = open(log).read().splitlines() if os.path.exists(log) else []
                self.assertEqual(logged, calls)

    def test_install_prefix_lays_out_the_same_files(self):
        # `cmake --install` and the package share one set of rules.
        prefix = os.path.join(self.pkg.work, "prefix")
        run([os.environ.get("VESKO_CMAKE") or "cmake", "--install", os.environ["VESKO_BUILD_DIR"], "--prefix", prefix])
        installed = set()
        for top, _, names in os.walk(prefix):
            installed.update(os.path.relpath(os.path.join(top, n), prefix) for n in names)
        packaged = {p.removeprefix("usr/") for mode, _, p in self.entries() if not mode.startswith("d")}
        self.assertEqual(sorted(installed), sorted(packaged))


class UnpackedProgram(SigninCase):
    """The program as it lies in the package, started from the unpacked tree."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.pkg = Built.get()
        cls.binary = os.path.join(cls.pkg.root, "usr/bin/vesko-sleep")

    def start_unpacked(self, args=(), env=None, unset=()):
        prog = Program(args=args, env=dict(self.env, **(env or {})), unset=unset, binary=self.binary)
        self._programs.append(prog)  # stopped, and its stderr shown on a failure, by tearDown
        return prog

    def test_signin_state(self):
        store_record()
        prog = self.start_unpacked(["--vesko-signin-state"])
        self.assertEqual(prog.wait(30), 0, prog.stderr())
        self.assertEqual((prog.stdout(), prog.stderr()), ("shared sign-in: signed in\n", ""))

    def test_window_opens_the_address_the_desktop_entry_passes(self):
        entry = desktop_entry(self.pkg.root)
        address = "https://%s/app/sleep?standalone=1&from=menu" % PANEL_HOST
        args = [address if a == "%u" else a for a in shlex.split(entry["Exec"])[1:]]
        prog = self.start_unpacked(args)
        try:
            load = self.platform.wait_for_load(host=PANEL_HOST, path="/app/sleep", timeout=40)
        except AssertionError as e:
            raise AssertionError("the unpacked program showed no page (running: %s)\n%s\nstderr:\n%s"
                                 % (prog.running(), e, prog.stderr()[-4000:]))
        self.assertEqual(load["data"]["href"], address)
        self.assertEqual(load["data"]["shell"], "object")

        wid = x11.wait_for_window(pid=prog.pid)
        wm_class = re.findall(r'"([^"]*)"', x11.prop(wid, "WM_CLASS"))
        self.assertEqual(len(wm_class), 2, wm_class)
        # The instance: what GNOME Shell, like other docks, tries first.
        self.assertEqual(wm_class[0], entry["StartupWMClass"], "the dock groups the window under the entry")

        # It is the packaged program that runs, and nothing of the build or
        # the source tree is loaded into it.
        self.assertEqual(os.readlink("/proc/%d/exe" % prog.pid), os.path.realpath(self.binary))
        build = os.path.realpath(os.environ["VESKO_BUILD_DIR"])
        with open("/proc/%d/maps" % prog.pid) as f:
            mapped = {line.split(None, 5)[5].strip() for line in f if len(line.split(None, 5)) == 6}
        for path in sorted(mapped):
            if path.startswith("/"):
                self.assertFalse(path.startswith((build + "/", SOURCE + "/")), path)

    def test_wayland_app_id_is_the_entry_startup_wm_class(self):
        # On Wayland the dock matches the toplevel's app id with the entry.
        backend = "/usr/lib/%s/libweston-10/headless-backend.so" % host_multiarch()
        if not shutil.which("weston") or not os.path.exists(backend):
            self.skipTest("needs weston with its headless backend (scripts/setup.sh installs weston)")
        runtime = os.environ["XDG_RUNTIME_DIR"]
        socket = "vesko-wayland-%d" % os.getpid()
        log = os.path.join(self.pkg.work, "weston.log")
        weston = subprocess.Popen(["weston", "--backend=headless-backend.so", "--no-config", "--idle-time=0",
                                   "--socket=" + socket, "--log=" + log],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        self.addCleanup(weston.wait)
        self.addCleanup(weston.terminate)

        def listening():
            if weston.poll() is not None:
                raise AssertionError("weston ended (%s):\n%s" % (weston.returncode, open(log).read()[-4000:]))
            return os.path.exists(os.path.join(runtime, socket))
        wait_until(listening, timeout=60, what="weston's socket")

        # A Wayland session alone, with no X display to fall back on.
        prog = self.start_unpacked(env={"GDK_BACKEND": "wayland", "WAYLAND_DISPLAY": socket, "WAYLAND_DEBUG": "1"},
                                   unset=("DISPLAY",))
        line = prog.wait_for_stderr(r"-> xdg_toplevel@\d+\.set_app_id\(", timeout=60)
        app_id = re.search(r'set_app_id\("([^"]*)"\)', line)
        self.assertIsNotNone(app_id, line)
        self.assertEqual(app_id.group(1), desktop_entry(self.pkg.root)["StartupWMClass"])

    def test_startup_notification_ends_when_the_window_maps(self):
        # StartupNotify: the launcher's busy cursor ends by a message to the
        # root window once the window is shown.
        self.assertEqual(desktop_entry(self.pkg.root)["StartupNotify"], "true")
        events = os.path.join(self.pkg.work, "root-window-events")
        with open(events, "wb") as out:
            xev = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "property"], stdout=out,
                                   stderr=subprocess.DEVNULL)
        self.addCleanup(xev.wait)
        self.addCleanup(xev.terminate)

        def listening():
            # xev says nothing when it starts: it is listening once it
            # reports a property change of our own.
            subprocess.run(["xprop", "-root", "-f", "VESKO_TEST_MARK", "8s", "-set", "VESKO_TEST_MARK", "1"],
                           check=True, timeout=10)
            return b"VESKO_TEST_MARK" in open(events, "rb").read()
        wait_until(listening, interval=0.2, what="xev to listen")
        prog = self.start_unpacked(env={"DESKTOP_STARTUP_ID": "vesko-test_TIME1"})
        x11.wait_for_window(pid=prog.pid)
        wait_until(lambda: b"_NET_STARTUP_INFO_BEGIN" in open(events, "rb").read(),
                   what="the startup notification's end")


if __name__ == "__main__":
    unittest.main(verbosity=2)
