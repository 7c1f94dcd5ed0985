"""The shipped 32-bit programs under 32-bit Wine, run inside the emulator by
scripts/emulator/guest.sh (see scripts/emulator-check): a few strong checks
of the launcher, the watchdog and the restarter on real install folders.

Run as a script with the results folder as its argument: the unittest report
goes to check.log there, one line per check to results.tsv (status, name,
seconds) and a line per check to standard output for the host to show.
Programs start about ten times slower here than under native Wine, so every
wait is generous."""

import os
import subprocess
import sys
import time
import unittest

from harness import Run, WineTestCase, argument_0, first, quote, read_records, winpath
from test_durnel import CRASH, CRASH_SIGNED, events, started, stopped

WAIT = 120.0


class EmulatorCase(WineTestCase):
    """Keeps each check's folder in the results share for a look afterwards
    (the host keeps the last few runs)."""

    keep_folder = True

    def wait_for(self, what, check, timeout=WAIT):
        return super().wait_for(what, check, timeout)

    def start(self, name, cwd, cmdline, env):
        """A program through spawn, running while the check goes on."""
        return self.begin(cwd, cmdline, env=env, name=name)

    def start_records(self, **match):
        return [r for r in read_records(self.record)
                if first(r, "event") == "start" and all(first(r, k) == v for k, v in match.items())]

    def start_browser(self, version_folder, **settings):
        """The fake application as a browser with one renderer: (its spawn
        run, browser pid, renderer pid)."""
        exe = winpath(os.path.join(version_folder, "Tavrino.exe"))
        b = self.start("browser", version_folder, quote(exe), self.with_env(TAVRINO_RENDERER="1", **settings))
        record = self.wait_for("the browser's record", lambda: self.start_records(pid=str(b.pid)))[0]
        self.assertTrue(record.get("renderer_pid"), record)
        renderer = int(first(record, "renderer_pid"))
        self.wait_for("the renderer's record", lambda: self.start_records(pid=str(renderer)))
        return b, b.pid, renderer

    def log(self, path):
        """A log's messages, time stamps and process prefix taken off."""
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except FileNotFoundError:
            return []
        return Run("", text).lines()

    def touch(self, path):
        open(path, "w").close()


class LauncherCheck(EmulatorCase):
    def launch(self, folder):
        return self.spawn(self.root, quote(winpath(os.path.join(folder, "launcher.exe"))))

    def test_newest_version_that_starts_wins_after_a_failed_try(self):
        folder = self.install(self.path("app"), ["1.2.0", "1.9.0", "not-a-version"])
        os.makedirs(self.path("app", "1.10.0"))  # the newest, with nothing to start
        run = self.launch(folder)
        self.assertEqual(run.exit, 0, run.stderr)
        lines = run.lines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn(winpath(self.path("app", "1.10.0", "Tavrino.exe")), lines[0])
        exe = winpath(self.path("app", "1.9.0", "Tavrino.exe"))
        records = self.records(1, timeout=WAIT)
        self.assertEqual([first(r, "module") for r in records], [exe])
        self.assertEqual(first(records[0], "command_line"), argument_0(exe))
        self.settle(5.0)
        self.assertEqual(len(read_records(self.record)), 1, "only one version starts")

    def test_no_version_folder_cannot_start(self):
        folder = self.install(self.path("app"), ["not-a-version"])
        os.makedirs(self.path("app", "plugins"))
        run = self.launch(folder)
        self.assertEqual(run.exit, 1, run.stderr)
        self.assertEqual(run.lines(), ["Could not start."])
        self.settle(5.0)
        self.assertEqual(read_records(self.record), [])


class WatchdogCheck(EmulatorCase):
    def test_crashed_renderer_kills_the_browser_and_restarts_the_newest_version(self):
        folder = self.install(self.path("app"), ["1.0.0", "1.2.0"])
        self.install(folder, program="durnel.exe")
        renderer_stop = self.path("renderer.stop")
        browser, browser_pid, renderer_pid = self.start_browser(
            self.path("app", "1.0.0"), TAVRINO_RUN_MS="inf",
            TAVRINO_RENDERER_STOP_FILE=winpath(renderer_stop), TAVRINO_RENDERER_EXIT_CODE="0x%X" % CRASH)

        log = os.path.join(folder, "durnel.log")
        durnel = winpath(os.path.join(folder, "durnel.exe"))
        launcher = winpath(os.path.join(folder, "launcher.exe"))
        since = time.time()
        # What the watchdog hands on tells the restarted application to touch
        # the init marker; the watched processes never touch it.
        watchdog = self.start("durnel", self.root, "%s %d %s" % (quote(durnel), renderer_pid, quote(launcher)),
                              self.with_env(WINEDEBUG="+eventlog", TAVRINO_TOUCH_INIT="1", TAVRINO_RUN_MS="inf"))
        self.wait_for("the watchdog to monitor", lambda: any(l.startswith("Monitoring") for l in self.log(log)))
        self.touch(renderer_stop)

        run = watchdog.finish()
        self.assertEqual(run.exit, 0, run.stderr)
        lines = self.log(log)
        self.assertIn("Exited abnormally. Restarting.", lines)
        # A late marker may come during a later try's wait for leftovers.
        self.assertIn(lines[-1], ("process initialised successfully",
                                  "process initialised successfully - externally restarted"), lines)
        self.assertEqual(lines.count("Exited abnormally. Restarting."), 1, lines)
        self.assertEqual(events(run.stderr), [
            started(run.pid),
            (2, 0, 3, 0, 1, 0, 0, "Corvanta exited abnormally(0) (%d). Restarting." % CRASH_SIGNED),
            stopped(run.pid),
        ], run.stderr)
        self.assertEqual(browser.finish(WAIT).exit, 1, "the browser is killed")

        # A start whose marker comes later than the watchdog looks (easily
        # so at this speed) is followed by another try: one application per
        # start in the log, the newest version each time.
        restarted = [r for r in self.start_records() if first(r, "pid") not in (str(browser_pid), str(renderer_pid))]
        tries = lines.count("command executed successfully")
        self.assertEqual(lines.count("process failed to initialise"), tries - 1, lines)
        self.assertEqual(len(restarted), tries, restarted)
        for record in restarted:
            self.assertEqual(first(record, "module"), winpath(self.path("app", "1.2.0", "Tavrino.exe")))
            self.assertIn("TAVRINO_TOUCH_INIT=1", record["env"])
        touched = [first(r, "pid") for r in read_records(self.record) if first(r, "event") == "touched"]
        self.assertTrue(touched, "no restarted application touched the init marker")
        self.assertLessEqual(set(touched), {first(r, "pid") for r in restarted})
        self.assertGreaterEqual(os.stat(self.path("app", "init")).st_mtime, since - 1)


class RestarterCheck(EmulatorCase):
    def test_waits_for_the_browser_then_starts_the_newest_version(self):
        folder = self.install(self.path("app"), ["1.0.0", "2.0.0"])
        self.install(folder, program="updater.exe")
        stop = self.path("browser.stop")
        # The renderer runs on: only the browser's end may release the restarter.
        browser, browser_pid, renderer_pid = self.start_browser(
            self.path("app", "1.0.0"), TAVRINO_STOP_FILE=winpath(stop), TAVRINO_RENDERER_RUN_MS="inf")
        renderer = self.start_records(pid=str(renderer_pid))[0]
        self.assertEqual(first(renderer, "parent_pid"), str(browser_pid))

        log = os.path.join(folder, "updater.log")
        updater = winpath(os.path.join(folder, "updater.exe"))
        launcher = winpath(os.path.join(folder, "launcher.exe"))
        job = self.start("updater", self.root, "%s %d %s" % (quote(updater), renderer_pid, quote(launcher)),
                         self.env)
        waiting = "%d is still running. waiting..." % browser_pid
        self.wait_for("the restarter to wait twice",
                      lambda: self.log(log).count(waiting) >= 2 or job.proc.poll() is not None)
        self.assertIsNone(job.proc.poll(), "the restarter ended while the browser ran")
        self.assertEqual(len(self.start_records()), 2, "nothing starts while the browser runs")

        self.touch(stop)
        self.assertEqual(browser.finish(WAIT).exit, 0)
        run = job.finish()
        self.assertEqual(run.exit, 0, run.stderr)
        lines = self.log(log)
        self.assertEqual(lines[-2:], ["%d is now closed. restarting..." % browser_pid, "Started."], lines)
        self.assertEqual(lines[1], "Watch for Tavrino.exe (%d) parent pid (%d) to close." % (renderer_pid, browser_pid))
        self.assertEqual(set(lines[2:-2]), {waiting}, lines)

        records = self.wait_for("the restarted application", lambda: self.start_records()[2:])
        self.assertEqual(len(records), 1, records)
        self.assertEqual(first(records[0], "module"), winpath(self.path("app", "2.0.0", "Tavrino.exe")))
        self.assertEqual(first(records[0], "role"), "browser")


def exception_line(trace):
    """The first line of the exception that ended a check, from its trace."""
    lines = trace.strip().splitlines()
    for line in lines[1:]:
        if line.strip() and not line.startswith(" "):
            return line[:300]
    return lines[-1][:300] if lines else ""


class HostCheck(unittest.TestCase):
    """The scripts' own test of the kernel, asked where 32-bit code does run:
    elsewhere it can only ever say no."""

    def test_the_scripts_see_that_32bit_programs_run_here(self):
        setup = os.path.join(os.path.dirname(os.path.abspath(__file__)), "setup.sh")
        proc = subprocess.run(["bash", "-c", 'source "$1"; detect_host; echo "$HOST_32BIT: $HOST_32BIT_WHY"',
                               "-", setup], capture_output=True, text=True, timeout=60,
                              env={k: v for k, v in os.environ.items() if k != "TAVRINO_NO_32BIT"})
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertTrue(proc.stdout.startswith("yes:"), proc.stdout + proc.stderr)


class Reporter(unittest.TextTestResult):
    """Each check's outcome and time as it ends: to standard output and as a
    line of results.tsv."""

    table = None

    def startTest(self, test):
        self._began = time.monotonic()
        self._counts = (len(self.failures), len(self.errors), len(self.unexpectedSuccesses), len(self.skipped))
        super().startTest(test)

    def stopTest(self, test):
        super().stopTest(test)
        seconds = time.monotonic() - self._began
        failures, errors, unexpected, skipped = self._counts
        bad = self.failures[failures:] + self.errors[errors:]
        why = ""
        if bad or len(self.unexpectedSuccesses) > unexpected:
            status = "FAIL"
            if bad:
                why = ": " + exception_line(bad[-1][1])
        elif len(self.skipped) > skipped:
            status = "skipped"
        else:
            status = "ok"
        print("emulator: %s %s (%.1f s)%s" % (test.id().split(".", 1)[-1], status, seconds, why), flush=True)
        with open(self.table, "a") as f:
            f.write("%s\t%s\t%.1f\n" % (status, test.id(), seconds))


def main(results):
    Reporter.table = os.path.join(results, "results.tsv")
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])
    with open(os.path.join(results, "check.log"), "w") as stream:
        outcome = unittest.TextTestRunner(stream=stream, verbosity=2, resultclass=Reporter).run(suite)
    return 0 if outcome.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
