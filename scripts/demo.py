"""The demo's story, told step by step (run through scripts/demo)."""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import first, quote, read_records, winpath  # noqa: E402

DIST = os.environ["TAVRINO_DIST"]
FAKEAPP = os.environ["TAVRINO_FAKEAPP"]
SPAWN = os.environ["TAVRINO_SPAWN"]
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "demo")


def say(text=""):
    print(text, flush=True)


def step(title):
    say()
    say("== " + title)


def show_tree(folder):
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isdir(path):
            inside = ", ".join(sorted(os.listdir(path))) or "empty"
            say(f"   {name}\\   ({inside})")
        else:
            say(f"   {name}")


def run(cwd, cmdline, env, wait=True):
    proc = subprocess.run(["wine", SPAWN, "run" if wait else "start", winpath(cwd), "-", cmdline],
                          capture_output=True, text=True, errors="replace", env=env, timeout=300)
    result = {}
    for line in proc.stdout.splitlines():
        if "=" in line:
            key, value = line.split("=", 1)
            result[key] = value
    return result, proc.stderr


def wait_records(record, count, event="start", timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = [r for r in read_records(record) if first(r, "event") == event]
        if len(found) >= count:
            return found
        time.sleep(0.1)
    return [r for r in read_records(record) if first(r, "event") == event]


def main():
    shutil.rmtree(ROOT, ignore_errors=True)
    install = os.path.join(ROOT, "Tavrino Apps")
    os.makedirs(install)
    shutil.copy(os.path.join(DIST, "launcher.exe"), install)
    for version in ("1.9.0", "1.10.0"):
        os.makedirs(os.path.join(install, version))
        shutil.copy(FAKEAPP, os.path.join(install, version, "Tavrino.exe"))
    broken = os.path.join(install, "2.0.0-rc.1")
    os.makedirs(broken)
    with open(os.path.join(broken, "Tavrino.exe"), "w") as f:
        f.write("a damaged download, not a program\r\n")
    with open(os.path.join(install, "notes.txt"), "w") as f:
        f.write("not a version folder\r\n")
    record = os.path.join(ROOT, "record.txt")
    env = dict(os.environ, TAVRINO_RECORD=winpath(record), WINEDEBUG="-all")

    step("1. The launcher starts the newest version that starts")
    say(f"Install folder {winpath(install)}:")
    show_tree(install)
    launcher = winpath(os.path.join(install, "launcher.exe"))
    say(f"Running: {quote(launcher)}")
    result, stderr = run(ROOT, quote(launcher), env)
    say("What the launcher logged (standard error):")
    for line in stderr.splitlines():
        say("   " + line)
    say(f"Launcher exit status: {result.get('exit')}")
    started = wait_records(record, 1)
    for r in started:
        say(f"Started: {first(r, 'module')}")
        say(f"   its command line: {first(r, 'command_line')}")
        say(f"   its working folder: {first(r, 'cwd')}")
        say(f"   its standard streams: {first(r, 'stdin')}, {first(r, 'stdout')}, {first(r, 'stderr')}")


if __name__ == "__main__":
    main()
