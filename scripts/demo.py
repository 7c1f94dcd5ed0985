"""The demo's story, told step by step (run through scripts/demo)."""

import os
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import Background, first, kill, quote, read_records, recorded_processes, winpath  # noqa: E402

DIST = os.environ["TAVRINO_DIST"]
FAKEAPP = os.environ["TAVRINO_FAKEAPP"]
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "demo")
# What the programs write to their standard streams.
OUTPUT = os.path.join(ROOT, "output")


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


def begin(cmdline, env):
    """Starts a program with an exact command line from ROOT and goes on."""
    return Background(OUTPUT, ROOT, cmdline, env=env)


def run(cmdline, env):
    """Runs a program with an exact command line from ROOT; its spawn report and output."""
    return begin(cmdline, env).finish(300)


def wait_records(record, count, event="start", timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = [r for r in read_records(record) if first(r, "event") == event]
        if len(found) >= count:
            return found
        time.sleep(0.1)
    return [r for r in read_records(record) if first(r, "event") == event]


def browsers(record, count, timeout=30):
    """The start records of application main processes (not renderers)."""
    deadline = time.monotonic() + timeout
    while True:
        found = [r for r in wait_records(record, 0) if first(r, "role") == "browser"]
        if len(found) >= count or time.monotonic() > deadline:
            return found
        time.sleep(0.1)


def main():
    shutil.rmtree(ROOT, ignore_errors=True)
    install = os.path.join(ROOT, "Tavrino Apps")
    os.makedirs(install)
    os.makedirs(OUTPUT)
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
    launched = run(quote(launcher), env)
    say("What the launcher logged (standard error):")
    for line in launched.stderr.splitlines():
        say("   " + line)
    say(f"Launcher exit status: {launched.exit}")
    for r in browsers(record, 1):
        say(f"Started: {first(r, 'module')}")
        say(f"   its command line: {first(r, 'command_line')}")
        say(f"   its working folder: {first(r, 'cwd')}")
        say(f"   its standard streams: {first(r, 'stdin')}, {first(r, 'stdout')}, {first(r, 'stderr')}")

    try:
        watchdog(install, record, env)
        update(install, record, env)
    finally:
        for pid, module in recorded_processes(read_records(record)):
            kill(pid, module, env)


def show_log(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f.read().splitlines():
            say("   " + line.replace("\t", "  "))


def watchdog(install, record, env):
    step("2. The watchdog brings a crashed application back")
    os.remove(record)
    launcher = winpath(os.path.join(install, "launcher.exe"))
    # The application: a browser that runs on, and a renderer that crashes after 3 seconds.
    app_env = dict(env, TAVRINO_RUN_MS="inf", TAVRINO_RENDERER="1", TAVRINO_RENDERER_RUN_MS="3000",
                   TAVRINO_RENDERER_EXIT_CODE="0xC0000005")
    run(quote(launcher), app_env)
    browser = browsers(record, 1)[0]
    renderer = first(browser, "renderer_pid")
    say(f"Application running: browser {first(browser, 'pid')}, renderer {renderer}"
        " (the renderer will crash with 0xC0000005 in 3 seconds)")

    tools = os.path.join(ROOT, "tools")
    os.makedirs(tools, exist_ok=True)
    shutil.copy(os.path.join(DIST, "durnel.exe"), tools)
    say(f"Running: durnel.exe {renderer} {launcher}")
    # The restarted application touches the init marker once it is up.
    durnel_env = dict(env, TAVRINO_RUN_MS="inf", TAVRINO_TOUCH_INIT="1", TAVRINO_TOUCH_DELAY_MS="500",
                      WINEDEBUG="+eventlog")
    watched = run(f"{quote(winpath(os.path.join(tools, 'durnel.exe')))} {renderer} {quote(launcher)}", durnel_env)
    say(f"Watchdog exit status: {watched.exit}")
    say("durnel.log:")
    show_log(os.path.join(tools, "durnel.log"))
    say("Event log entries (from Wine's event-log channel):")
    kind = None
    for line in watched.stderr.splitlines():
        # Wine names each report's type and id on one line and its text on the next.
        if ":advapi:ReportEventW (" in line:
            fields = line.split("(", 1)[1].split(",")
            kind = (int(fields[1], 16), int(fields[3], 16))
        elif ":eventlog:ReportEventW " in line and kind:
            names = {2: "Warning", 4: "Information"}
            text = line.split("ReportEventW ", 1)[1].strip()
            say(f"   event {kind[1]} ({names.get(kind[0], kind[0])}): {text}")
            kind = None
    for r in browsers(record, 2)[1:]:
        say(f"Restarted: {first(r, 'module')} (pid {first(r, 'pid')})")
    for r in wait_records(record, 1, event="touched"):
        say(f"Init marker touched: {first(r, 'path')}")


def update(install, record, env):
    step("3. The restarter brings up a new version once the application has closed")
    for pid, module in recorded_processes(read_records(record)):
        kill(pid, module, env)
    os.remove(record)
    launcher = winpath(os.path.join(install, "launcher.exe"))
    stop = os.path.join(ROOT, "close-the-app")
    app_env = dict(env, TAVRINO_RENDERER="1", TAVRINO_STOP_FILE=winpath(stop),
                   TAVRINO_RENDERER_STOP_FILE=winpath(stop))
    run(quote(launcher), app_env)
    browser = browsers(record, 1)[0]
    renderer = first(browser, "renderer_pid")
    say(f"Application running: {first(browser, 'module')}")
    say(f"   browser {first(browser, 'pid')}, renderer {renderer}")

    tools = os.path.join(ROOT, "tools")
    shutil.copy(os.path.join(DIST, "updater.exe"), tools)
    say(f"Running: updater.exe {renderer} {launcher}")
    updater = begin(f"{quote(winpath(os.path.join(tools, 'updater.exe')))} {renderer} {quote(launcher)}", env)
    time.sleep(3)
    newest = os.path.join(install, "2.1.0")
    os.makedirs(newest)
    shutil.copy(FAKEAPP, os.path.join(newest, "Tavrino.exe"))
    say(f"A new version is installed: {winpath(newest)}")
    time.sleep(1)
    say("The application closes.")
    open(stop, "w").close()
    say(f"Restarter exit status: {updater.finish(120).exit}")
    say("updater.log:")
    show_log(os.path.join(tools, "updater.log"))
    for r in browsers(record, 2)[1:]:
        say(f"Started: {first(r, 'module')} (pid {first(r, 'pid')})")


if __name__ == "__main__":
    main()
