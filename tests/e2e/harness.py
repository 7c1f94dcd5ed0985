"""Shared pieces of the end-to-end tests: real executables under Wine, the
fake application as Tavrino.exe, and install folders in temporary places."""

import collections
import datetime
import itertools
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

# Wine names host files in the locale's character set, so every Wine started
# from here runs under a UTF-8 one whatever the caller's.
os.environ["LC_ALL"] = "C.UTF-8"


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


# Where argument 0 holds one of these, the programs quote it in the command
# lines they start: a blank or tab would end it, cmd.exe would act on the rest.
ARG0_SPECIAL = " \t&|<>()^%!,;=/@"


def argument_0(path):
    """Argument 0 as the programs write it at the head of a command line they start."""
    if not path or any(c in ARG0_SPECIAL for c in path):
        return '"' + path + '"'
    return path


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


def recorded_processes(records):
    """(pid, module) of each process the start records name: the recording
    process and the renderer it started, a copy of the same program."""
    found = []
    for record in records:
        if first(record, "event") != "start":
            continue
        module = first(record, "module")
        for pid in record.get("pid", []) + record.get("renderer_pid", []):
            if (int(pid), module) not in found:
                found.append((int(pid), module))
    return found


class PrivatePrefix:
    """A Wine prefix of a test module's own. The watchdog kills every
    Tavrino.exe of its Wine session, so tests that run it keep out of the
    others' reach this way. And Wine 8's server crashes when the Windows-side
    tests read the system's handle table while a program started from the
    host (spawn, for every test here) is coming up in the same prefix, so no
    end-to-end module runs in theirs."""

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
            # Wine makes the prefix's own folder but not the ones above it.
            os.makedirs(self.path, exist_ok=True)
            self._quietly(WINE_LOADER, "wineboot", "-i", check=True)
            self._quietly("wineserver", "-w")
            open(ready, "w").close()
        self._quietly("wineserver", "-p")
        self._quietly(WINE_LOADER, "wineboot", check=True)

    def down(self):
        self._quietly("wineserver", "-k")


# One line of our logs: the watchdog's "pid=<id>\t" in front, then the time
# stamp (UTC or local) and the message.
LOG_LINE = re.compile(r"^(?:pid=(\d+)\t)?(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d) (.*)$")


class LogLine(collections.namedtuple("LogLine", "pid stamp message")):
    """One parsed log line; pid is None where the line carries no process id."""

    @property
    def time(self):
        return datetime.datetime.strptime(self.stamp, "%Y/%m/%d %H:%M:%S")


def parse_log_line(line):
    """A LogLine, or None for a line that is not one of ours."""
    m = LOG_LINE.match(line)
    if not m:
        return None
    return LogLine(int(m.group(1)) if m.group(1) else None, m.group(2), m.group(3))


def read_log(path, partial=False):
    """The lines of a log file, each one of ours in UTF-8 and ended by a line
    feed; when partial, a last line still being written is left out. A
    missing file has no lines."""
    try:
        with open(path, "rb") as f:
            lines = f.read().split(b"\n")
    except FileNotFoundError:
        return []
    tail = lines.pop()
    if tail and not partial:
        raise AssertionError("log line without a line feed: %r" % tail)
    entries = []
    for raw in lines:
        try:
            line = raw.decode("utf-8")
        except UnicodeDecodeError:
            raise AssertionError("log line not in UTF-8: %r" % raw) from None
        if "\r" in line:
            raise AssertionError("log line with a carriage return: %r" % line)
        entry = parse_log_line(line)
        if entry is None:
            raise AssertionError("log line without a leading time stamp: %r" % line)
        entries.append(entry)
    return entries


class Run:
    """What spawn reported of a program it started: the file it runs, its id,
    its exit status once it ended, and the program's standard output and
    error."""

    def __init__(self, stdout, stderr):
        self.stdout = stdout
        self.stderr = stderr
        self.image = None
        self.pid = None
        self.exit = None
        for line in stdout.splitlines():
            if line.startswith("image="):
                self.image = line[6:]
            elif line.startswith("pid="):
                self.pid = int(line[4:])
            elif line.startswith("exit="):
                self.exit = int(line[5:])
            elif line.startswith("error="):
                raise AssertionError("spawn could not start the program: " + line)

    def entries(self):
        """(line, LogLine or None where it is not one of ours) for each line on standard error."""
        return [(l, parse_log_line(l)) for l in self.stderr.splitlines()]

    def lines(self):
        """The lines on standard error but blank ones, ours without their prefix and time stamp."""
        return [e.message if e else l for l, e in self.entries() if l.strip()]


# What "spawn kill" gives when the id has gone to another program.
KILL_REFUSED = 3


def kill(pid, image, env):
    """Ends a process that runs image (a Windows path). Wine hands ids on,
    and tests sharing a prefix run side by side: an id recorded earlier may
    by now name another test's program, which is left alone. Gives spawn's
    status: 0 ended, KILL_REFUSED another program, 1 not ended."""
    return subprocess.run([WINE_LOADER, SPAWN, "kill", str(pid), image], capture_output=True, env=env,
                          timeout=60).returncode


class Background:
    """A program started through spawn (or a starter that reports as spawn
    does) that runs while the caller goes on. Output goes through files named
    after name in folder: Wine hands its standard error on to every process
    started below, so a pipe would stay open while they run."""

    _numbers = itertools.count()

    def __init__(self, folder, cwd, cmdline, app="-", wait=True, env=None, name="spawn", starter=None):
        number = next(Background._numbers)
        self.out = os.path.join(folder, "%s-%d.out" % (name, number))
        self.err = os.path.join(folder, "%s-%d.err" % (name, number))
        self.env = env or dict(os.environ)
        # spawn's "run" and "hold" report the exit status; "start" does not.
        self.waits = wait
        argv = (starter or [WINE_LOADER, SPAWN, "run" if wait else "start"]) + [winpath(cwd), app, cmdline]
        with open(self.out, "w") as out, open(self.err, "w") as err:
            self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=self.env)
        self._pid = None

    def _read(self, path):
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def report(self):
        """What spawn has reported so far."""
        return Run(self._read(self.out), self._read(self.err))

    @property
    def pid(self):
        """The started program's id, once spawn has given it."""
        deadline = time.monotonic() + 90
        while self._pid is None:
            ended = self.proc.poll() is not None
            self._pid = self.report().pid
            if self._pid is None:
                if ended or time.monotonic() > deadline:
                    raise AssertionError("spawn gave no process id: %r" % self._read(self.out))
                time.sleep(0.05)
        return self._pid

    def running(self):
        return self.proc.poll() is None

    def finish(self, timeout=TIMEOUT):
        """Waits for spawn's end: its report and the program's output."""
        self.proc.wait(timeout=timeout)
        run = self.report()
        if self.waits and run.exit is None:
            # spawn itself ended early: killed, or it failed.
            raise AssertionError("spawn ended with status %s and reported no exit status\nspawn's output: %r\n"
                                 "standard error: %r" % (self.proc.returncode, run.stdout, run.stderr))
        return run

    def stop(self):
        """Ends the program (so spawn) if it still runs."""
        if self.proc.poll() is None:
            try:
                run = self.report()
            except AssertionError:
                run = None
            if run and run.pid and run.image:
                kill(run.pid, run.image, self.env)
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class WineTestCase(unittest.TestCase):
    """A fresh folder per test, the fake application's record file, and every
    process the fake application recorded ended at tear-down."""

    # The test's folder stays after tear-down, for a look afterwards.
    keep_folder = False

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
        self.background = []

    def tearDown(self):
        # First what still runs in the background: a restarter or watchdog
        # would start the launcher once the applications below are ended.
        for b in self.background:
            b.stop()
        for pid, module in recorded_processes(read_records(self.record)):
            self.kill(pid, module)
        if not self.keep_folder:
            shutil.rmtree(self.root, ignore_errors=True)

    # --- laying out folders ---
    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def plain_folder(self):
        """A fresh folder whose Windows path the programs hand on unquoted,
        for a test where one character of its own must bring the quotes:
        the test's folder may lie under a checkout whose path holds a blank."""
        for base in (self.root, tempfile.gettempdir(), "/tmp"):
            if argument_0(winpath(base)) == winpath(base):
                folder = tempfile.mkdtemp(prefix="plain-", dir=base)
                if not self.keep_folder:
                    self.addCleanup(shutil.rmtree, folder, True)
                return folder
        self.fail("no folder here has a path that needs no quotes")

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
    def begin(self, cwd, cmdline, app="-", wait=True, env=None, name="spawn", starter=None):
        """Starts a program as spawn does and goes on; see Background. Stopped at tear-down."""
        b = Background(self.root, cwd, cmdline, app=app, wait=wait, env=env or self.env, name=name, starter=starter)
        self.background.append(b)
        return b

    def spawn(self, cwd, cmdline, app="-", wait=True, env=None):
        """Starts a program with an exact command line from cwd; waits unless told not to."""
        return self.begin(cwd, cmdline, app=app, wait=wait, env=env).finish()

    def wine(self, program, *args, cwd=None, env=None):
        """Runs a program by "wine" (argument 0 becomes its full path) and waits."""
        proc = subprocess.run([WINE_LOADER, program, *args], capture_output=True, text=True, errors="replace",
                              env=env or self.env, cwd=cwd or self.root, timeout=TIMEOUT)
        return proc

    def kill(self, pid, image):
        return kill(pid, image, self.env)

    def records(self, count=1, event="start", timeout=30.0):
        """Waits until the record file holds at least count records of an event."""
        deadline = time.monotonic() + timeout
        while True:
            found = [r for r in read_records(self.record) if first(r, "event") == event]
            if len(found) >= count or time.monotonic() > deadline:
                return found
            time.sleep(0.1)

    def with_env(self, **settings):
        """The test's environment with settings added."""
        return dict(self.env, **settings)

    def wait_for(self, what, check, timeout=90.0):
        """Polls check until it gives something true, and gives that; fails after timeout seconds."""
        deadline = time.monotonic() + timeout
        while True:
            value = check()
            if value:
                return value
            if time.monotonic() > deadline:
                self.fail("timed out waiting for " + what)
            time.sleep(0.05)

    def settle(self, seconds=1.0):
        """Gives a started application time to write a record it should not write."""
        time.sleep(seconds)
