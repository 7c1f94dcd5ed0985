"""Shared pieces of the end-to-end tests: real executables under Wine, the
fake application as Tavrino.exe, and install folders in temporary places."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

DIST = os.environ.get("TAVRINO_DIST", "")
FAKEAPP = os.environ.get("TAVRINO_FAKEAPP", "")
SPAWN = os.environ.get("TAVRINO_SPAWN", "")
# The Wine loader of the build under test (the 32-bit one unless told) and
# the matching prefix kind.
WINE_LOADER = os.environ.get("TAVRINO_WINE", "wine")
WINEARCH = os.environ.get("WINEARCH", "win32")
TIMEOUT = 180


def winpath(path):
    """The Windows path of a host path under Wine (the Z: drive is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def quote(arg):
    """One argument by the standard Windows quoting rule."""
    if arg and not any(c in arg for c in " \t\""):
        return arg
    out, slashes = '"', 0
    for c in arg:
        if c == "\\":
            slashes += 1
            continue
        if c == '"':
            out += "\\" * (2 * slashes + 1) + '"'
        else:
            out += "\\" * slashes + c
        slashes = 0
    return out + "\\" * (2 * slashes) + '"'


def read_records(path):
    """The whole records in a record file, each a dict of lists."""
    records, current = [], {}
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().split("\n")
    except FileNotFoundError:
        return records
    for line in lines:
        if line == "end":
            records.append(current)
            current = {}
        elif "=" in line:
            key, value = line.split("=", 1)
            value = re.sub(r"\\(.)", lambda m: {"n": "\n", "r": "\r"}.get(m.group(1), m.group(1)), value)
            current.setdefault(key, []).append(value)
    return records


def first(record, key, default=""):
    return record.get(key, [default])[0]


class PrivatePrefix:
    """A Wine prefix of a test module's own. The watchdog kills every
    Tavrino.exe of its Wine session, so tests that run it keep out of the
    others' reach this way."""

    def __init__(self, name):
        self.path = os.path.join(os.environ.get("TAVRINO_E2E_TMP") or tempfile.gettempdir(), name)

    def env(self):
        env = dict(os.environ)
        env.update(WINEPREFIX=self.path, WINEARCH=WINEARCH, WINEDEBUG="-all")
        env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
        return env

    def _quietly(self, *cmd, check=False):
        # Detached from our output (Wine's services outlive the command), but
        # kept in a file to show when the command fails.
        with tempfile.TemporaryFile("w+", errors="replace") as out:
            proc = subprocess.run(list(cmd), stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                  env=self.env(), timeout=TIMEOUT)
            if check and proc.returncode != 0:
                out.seek(0)
                raise RuntimeError("Wine cannot start (%s, prefix %s): %s exited with %d:\n%s" % (
                    WINEARCH, self.path, " ".join(cmd), proc.returncode, out.read()[-2000:]))

    def up(self):
        # Wine saves the registry only now and then; our own mark says the
        # prefix was made, and only a prefix that came up is marked.
        ready = os.path.join(self.path, ".tavrino-ready")
        if not os.path.exists(ready):
            self._quietly(WINE_LOADER, "wineboot", "-i", check=True)
            self._quietly("wineserver", "-w")
            open(ready, "w").close()
        self._quietly("wineserver", "-p")
        self._quietly(WINE_LOADER, "wineboot", check=True)

    def down(self):
        self._quietly("wineserver", "-k")


class Run:
    def __init__(self, proc):
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        self.pid = None
        self.exit = None
        for line in proc.stdout.splitlines():
            if line.startswith("pid="):
                self.pid = int(line[4:])
            elif line.startswith("exit="):
                self.exit = int(line[5:])
            elif line.startswith("error="):
                raise AssertionError("spawn could not start the program: " + line)

    def lines(self):
        """The log lines on standard error, without their time stamps."""
        return [re.sub(r"^(pid=\d+\t)?\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ", "", l)
                for l in self.stderr.splitlines() if l.strip()]


class WineTestCase(unittest.TestCase):
    """A fresh folder per test, the fake application's record file, and every
    process the fake application recorded ended at tear-down."""

    def setUp(self):
        for name, value in (("TAVRINO_DIST", DIST), ("TAVRINO_FAKEAPP", FAKEAPP), ("TAVRINO_SPAWN", SPAWN)):
            if not value:
                self.fail(name + " is not set")
        base = os.environ.get("TAVRINO_E2E_TMP", tempfile.gettempdir())
        os.makedirs(base, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix=self.id().split(".")[-1] + "-", dir=base)
        self.record = os.path.join(self.root, "record.txt")
        self.env = dict(os.environ)
        self.env["WINEDEBUG"] = os.environ.get("WINEDEBUG", "-all")
        self.env["TAVRINO_RECORD"] = winpath(self.record)

    def tearDown(self):
        for record in read_records(self.record):
            for pid in record.get("pid", []) + record.get("renderer_pid", []):
                self.kill(int(pid))
        shutil.rmtree(self.root, ignore_errors=True)

    # --- laying out folders ---
    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def install(self, folder, versions=(), program="launcher.exe", app=True):
        """An install folder with the program and version folders holding Tavrino.exe."""
        os.makedirs(folder, exist_ok=True)
        if program:
            shutil.copy(os.path.join(DIST, program), os.path.join(folder, program))
        for v in versions:
            os.makedirs(os.path.join(folder, v), exist_ok=True)
            if app:
                shutil.copy(FAKEAPP, os.path.join(folder, v, "Tavrino.exe"))
        return folder

    def copy_app(self, target):
        """The fake application at target (a file path), folders made."""
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy(FAKEAPP, target)
        return target

    # --- running ---
    def spawn(self, cwd, cmdline, app="-", wait=True, env=None):
        """Starts a program with an exact command line from cwd; waits unless told not to."""
        # Output through files: Wine hands its standard error on to every
        # process started below, so a pipe would stay open while they run.
        with tempfile.TemporaryFile("w+", errors="replace") as out, \
                tempfile.TemporaryFile("w+", errors="replace") as err:
            proc = subprocess.run([WINE_LOADER, SPAWN, "run" if wait else "start", winpath(cwd), app, cmdline],
                                  stdout=out, stderr=err, env=env or self.env, timeout=TIMEOUT)
            out.seek(0)
            err.seek(0)
            proc.stdout, proc.stderr = out.read(), err.read()
        return Run(proc)

    def wine(self, program, *args, cwd=None, env=None):
        """Runs a program by "wine" (argument 0 becomes its full path) and waits."""
        proc = subprocess.run([WINE_LOADER, program, *args], capture_output=True, text=True, errors="replace",
                              env=env or self.env, cwd=cwd or self.root, timeout=TIMEOUT)
        return proc

    def kill(self, pid):
        subprocess.run([WINE_LOADER, SPAWN, "kill", str(pid)], capture_output=True, env=self.env, timeout=60)

    def records(self, count=1, event="start", timeout=30.0):
        """Waits until the record file holds at least count records of an event."""
        deadline = time.monotonic() + timeout
        while True:
            found = [r for r in read_records(self.record) if first(r, "event") == event]
            if len(found) >= count or time.monotonic() > deadline:
                return found
            time.sleep(0.1)

    def settle(self, seconds=1.0):
        """Gives a started application time to write a record it should not write."""
        time.sleep(seconds)
