"""What must hold while the real programs run unattended under Wine: faults
end in the right line and status and nothing after a fatal line, starts at
the same time stay apart, a long wait grows nothing, what the programs start
holds no handle of theirs, and no program planted where a path with blanks
would be cut ever runs."""

import os
import subprocess
import threading
import unittest

from harness import (FAKEAPP, KILL_REFUSED, SPAWN, TIMEOUT, WINE_LOADER, WINEARCH, PrivatePrefix, WineTestCase, first,
                     quote, read_log, read_records, recorded_processes, winpath)

# The watchdog kills every Tavrino.exe it finds, and other tests keep theirs
# running: a Wine prefix of our own keeps each side out of the other's reach.
WINE = PrivatePrefix("wine-reliability")

# The Windows-side test executable, which doubles as a tool (tests/win32/stress.h).
TOOL = os.path.join(os.path.dirname(FAKEAPP), "win32_tests.exe")

NOT_RUNNING = "-8"  # no process has a negative id


def setUpModule():
    WINE.up()


def tearDownModule():
    WINE.down()


def command(program, *args):
    """The command line of a program (a host path) with its arguments, each quoted as needed."""
    return " ".join(quote(a) for a in [winpath(program), *args])


def write(path, text=""):
    with open(path, "w") as f:
        f.write(text)
    return path


def messages(path, partial=False):
    return [e.message for e in read_log(path, partial)]


class ReliabilityCase(WineTestCase):
    def setUp(self):
        super().setUp()
        if not os.path.exists(TOOL):
            self.fail("the test tool is missing: " + TOOL)
        self.env.update(WINEPREFIX=WINE.path, WINEARCH=WINEARCH)
        self.env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")

    def tool(self, mode, *args, env=None):
        """Runs the test tool in a mode and gives its output lines."""
        env = dict(env or self.env)
        env["TAVRINO_WIN32_TOOL"] = mode
        proc = subprocess.run([WINE_LOADER, TOOL, *args], capture_output=True, text=True, errors="replace", env=env,
                              timeout=TIMEOUT)
        return proc.stdout.split()

    def rename(self, path, to):
        """Renames through Windows, where sharing rules apply (a plain rename on the host would ignore them)."""
        return " ".join(self.tool("rename", winpath(path), winpath(to)))

    def alive(self, pid):
        return self.tool("alive", str(pid)) == ["alive"]

    def start_detached(self, exe, env):
        """Starts a program with its path as command line and returns at once."""
        self.spawn(self.root, quote(winpath(exe)), wait=False, env=env)

    def spawn_run(self, cmdline):
        """A program run with an exact command line, not waited for."""
        return self.begin(self.root, cmdline)

    def hold_run(self, cmdline, env=None):
        """The same, started by spawn holding an inheritable handle to held.txt of ours, whose value the
        environment carries as TAVRINO_PROBE_HANDLE."""
        return self.begin(self.root, cmdline, env=env, name="hold-run",
                          starter=[WINE_LOADER, SPAWN, "hold", winpath(self.path("held.txt"))])

    def start_browser(self, folder, renderer_code):
        """The fake application as browser and renderer from folder\\Tavrino.exe, each running until its
        stop file appears; gives (browser pid, renderer pid, renderer's stop file)."""
        exe = self.copy_app(os.path.join(folder, "Tavrino.exe"))
        stop = self.path("stop-renderer")
        self.start_detached(exe, self.with_env(TAVRINO_RENDERER="1",
                                               TAVRINO_STOP_FILE=winpath(self.path("stop-browser")),
                                               TAVRINO_RENDERER_STOP_FILE=winpath(stop),
                                               TAVRINO_RENDERER_EXIT_CODE=str(renderer_code)))
        starts = self.records(2)
        self.assertEqual(len(starts), 2, "browser and renderer started")
        browser = next(r for r in starts if first(r, "role") == "browser")
        return int(first(browser, "pid")), int(first(browser, "renderer_pid")), stop

    def plant(self):
        """Copies of the application where a cut at a blank would lead, from an install folder under two blanks
        (its launcher cut after "My" gives My.exe, after "Tavrino" gives My Apps\\Tavrino.exe) and version
        folders where a launcher reading such a cut path would look for them."""
        return [self.copy_app(p) for p in (self.path("My.exe"), self.path("My Apps", "Tavrino.exe"),
                                           self.path("9.0.0", "Tavrino.exe"),
                                           self.path("My Apps", "9.0.0", "Tavrino.exe"))]

    def assert_holds_nothing_of_its_starter(self, record):
        """What a program started under hold_run recorded: no handle of the tool, no standard stream but NUL."""
        self.assertNotIn("held.txt", first(record, "probe"))
        self.assertNotEqual(first(record, "probe"), "")
        for stream in ("stdin", "stdout", "stderr"):
            self.assertEqual(first(record, stream), "nul", stream)

    def assert_only_started(self, module, count=1):
        self.settle(1.0)
        modules = [first(r, "module") for r in read_records(self.record) if first(r, "event") == "start"]
        self.assertEqual(modules, [winpath(module)] * count)


class FaultTest(ReliabilityCase):
    def test_watchdog_with_a_folder_for_its_log_says_so_on_standard_error_and_runs_on(self):
        self.install(self.path("dog"), program="durnel.exe")
        os.makedirs(self.path("dog", "durnel.log"))
        run = self.spawn(self.root, command(self.path("dog", "durnel.exe"), NOT_RUNNING,
                                            winpath(self.path("app", "launcher.exe"))))
        self.assertEqual(run.exit, 0)
        lines = run.lines()
        opening = "error opening log file: open " + winpath(self.path("dog", "durnel.log")) + ": "
        self.assertEqual(len(lines), 2, lines)
        self.assertTrue(lines[0].startswith(opening) and len(lines[0]) > len(opening), lines[0])
        self.assertEqual(lines[1], "Browser (-8) is not running. Nothing to monitor.")
        for raw, entry in run.entries():
            self.assertEqual(entry and entry.pid, run.pid, raw)
        self.assertEqual(os.listdir(self.path("dog", "durnel.log")), [])

    def test_restarter_with_a_folder_for_its_log_says_so_on_standard_error_and_starts_the_launcher(self):
        self.install(self.path("app"), ["1.0.0"])
        self.install(self.path("up"), program="updater.exe")
        os.makedirs(self.path("up", "updater.log"))
        run = self.spawn(self.root, command(self.path("up", "updater.exe"), NOT_RUNNING,
                                            winpath(self.path("app", "launcher.exe"))))
        self.assertEqual(run.exit, 0)
        lines = run.lines()
        opening = "error opening log file: open " + winpath(self.path("up", "updater.log")) + ": "
        self.assertTrue(lines and lines[0].startswith(opening) and len(lines[0]) > len(opening), lines)
        self.assertEqual(lines[1:], ["Tavrino Corvanta is restarting. Do not close...",
                                     "-8 is now closed. restarting...", "Started."])
        self.assertEqual(first(self.records(1)[0], "module"), winpath(self.path("app", "1.0.0", "Tavrino.exe")))
        self.assertEqual(os.listdir(self.path("up", "updater.log")), [])

    def test_watchdog_that_cannot_start_the_launcher_ends_on_the_fatal_line(self):
        self.install(self.path("dog"), program="durnel.exe")
        os.makedirs(self.path("app"))
        launcher = winpath(self.path("app", "launcher.exe"))
        write(self.path("app", "launcher.exe"), "not a program\r\n")
        browser, renderer, stop = self.start_browser(self.path("run"), 3)
        log = self.path("dog", "durnel.log")
        dog = self.spawn_run(command(self.path("dog", "durnel.exe"), str(renderer), launcher))
        self.wait_for("the watchdog to watch", lambda: any(m.startswith("Monitoring") for m in messages(log, True)))
        write(stop)
        run = dog.finish()

        self.assertEqual(run.exit, 1)
        self.assertEqual(run.lines(), [], "every line goes to the log")
        lines = messages(log)
        self.assertIn("Monitoring Browser(%d), Renderer(%d)." % (browser, renderer), lines)
        self.assertIn("Renderer exited with status (3) success (false)", lines)
        self.assertEqual(lines[-2], "starting (%s) from (%s)" % (launcher, winpath(self.path("app"))), lines)
        fatal = "CreateProcess " + launcher + ": "
        self.assertTrue(lines[-1].startswith(fatal) and len(lines[-1]) > len(fatal), lines[-1])
        self.assertNotIn("command executed successfully", lines)

    def test_restarter_that_cannot_start_the_launcher_ends_on_the_fatal_line(self):
        cases = (
            ("not a program", lambda p: write(p, "not a program\r\n"), "CreateProcess {}: "),
            ("a folder", os.makedirs, "{}: the file does not exist"),
            ("missing", lambda p: None, "{}: the file does not exist"),
        )
        for n, (what, make, fatal) in enumerate(cases):
            with self.subTest(what):
                folder = self.install(self.path("case%d" % n), program="updater.exe")
                launcher = os.path.join(folder, "app", "launcher.exe")
                os.makedirs(os.path.dirname(launcher))
                make(launcher)
                run = self.spawn(self.root, command(os.path.join(folder, "updater.exe"), NOT_RUNNING,
                                                    winpath(launcher)))
                self.assertEqual(run.exit, 1)
                lines = messages(os.path.join(folder, "updater.log"))
                self.assertEqual(lines[:2], ["Tavrino Corvanta is restarting. Do not close...",
                                             "-8 is now closed. restarting..."])
                self.assertEqual(len(lines), 3, lines)
                self.assertTrue(lines[2].startswith(fatal.format(winpath(launcher))), lines[2])
        self.assertEqual(read_records(self.record), [])


class ConcurrencyTest(ReliabilityCase):
    def test_two_launchers_started_at_once_each_start_the_application(self):
        folder = self.install(self.path("app"), ["1.0.0"])
        cmdline = quote(winpath(os.path.join(folder, "launcher.exe")))
        runs = [None, None]

        def launch(i):
            runs[i] = self.spawn(self.root, cmdline)

        threads = [threading.Thread(target=launch, args=(i,)) for i in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual([r.exit for r in runs], [0, 0])
        starts = self.records(2)
        self.assertEqual(len(starts), 2)
        self.assertEqual(len({first(r, "pid") for r in starts}), 2, "two applications")
        self.assert_only_started(self.path("app", "1.0.0", "Tavrino.exe"), count=2)


class LongWaitTest(ReliabilityCase):
    def test_restarter_waiting_long_grows_neither_handles_nor_memory(self):
        self.install(self.path("app"), ["1.0.0"])
        self.install(self.path("up"), program="updater.exe")
        keeper, renderer, _ = self.start_browser(self.path("keep"), 0)
        log = self.path("up", "updater.log")
        up = self.spawn_run(command(self.path("up", "updater.exe"), str(renderer),
                                    winpath(self.path("app", "launcher.exe"))))
        updater = up.pid

        def sample_after(polls):
            waiting = "%d is still running. waiting..." % keeper
            self.wait_for("poll %d" % polls, lambda: messages(log, True).count(waiting) >= polls,
                          timeout=4.0 * polls + 30)
            out = dict(item.split("=", 1) for item in self.tool("sample", str(updater)))
            self.assertIn("handles", out, out)
            return int(out["handles"]), int(out["private"])

        handles2, private2 = sample_after(2)
        handles10, private10 = sample_after(10)
        self.assertGreater(handles2, 0)
        self.assertEqual(handles10, handles2, "handles after the 2nd and the 10th poll")
        # Wine counts memory in whole resident pages; a snapshot listing one
        # process more than before may settle the heap a page higher once.
        self.assertLessEqual(private10 - private2, 8192, (private2, private10))

        write(self.path("stop-browser"))
        run = up.finish()
        self.assertEqual(run.exit, 0)
        self.assertEqual(messages(log)[-2:], ["%d is now closed. restarting..." % keeper, "Started."])


class HandleTest(ReliabilityCase):
    """Each program is started by the test tool holding an inheritable handle (its value in
    TAVRINO_PROBE_HANDLE), and what the program starts looks that value up in itself."""

    def test_a_start_handing_on_every_handle_shows_the_held_file(self):
        # The control for the tests below: the probe can tell.
        run = self.hold_run(command(self.copy_app(self.path("direct", "Tavrino.exe")))).finish()
        self.assertEqual(run.exit, 0)
        probe = first(self.records(1)[0], "probe")
        self.assertTrue(probe.startswith("file:") and probe.endswith("held.txt"), probe)

    def test_launcher_hands_no_handle_of_its_own_to_the_application(self):
        folder = self.install(self.path("app"), ["1.0.0"])
        run = self.hold_run(command(os.path.join(folder, "launcher.exe"))).finish()
        self.assertEqual(run.exit, 0)
        self.assert_holds_nothing_of_its_starter(self.records(1)[0])

    def test_restarter_hands_no_handle_of_its_own_to_the_launcher(self):
        # The application stands in for the launcher, so what the restarter
        # itself hands on shows, and it runs on after the restarter.
        launcher = self.copy_app(self.path("app", "launcher.exe"))
        self.install(self.path("up"), program="updater.exe")
        run = self.hold_run(command(self.path("up", "updater.exe"), NOT_RUNNING, winpath(launcher)),
                            self.with_env(TAVRINO_STOP_FILE=winpath(self.path("stop-launcher")))).finish()
        self.assertEqual(run.exit, 0)
        self.assertEqual(messages(self.path("up", "updater.log"))[-1], "Started.")
        started = self.records(1)[0]
        self.assertEqual(first(started, "module"), winpath(launcher))
        self.assert_holds_nothing_of_its_starter(started)
        self.assertEqual(self.rename(self.path("up", "updater.log"), self.path("up", "moved.log")), "renamed",
                         "the started program took the log with it")
        self.assertTrue(self.alive(first(started, "pid")), "the started program still runs")


class WatchdogRestartTest(ReliabilityCase):
    def test_restart_by_a_path_with_blanks_hands_on_nothing_and_checks_a_missing_marker_once_per_check(self):
        # The application stands in for the launcher under two blanks, so
        # what the watchdog itself hands on shows. It touches "init" in the
        # folder above its own 3 seconds after it starts, and a link puts
        # that where the watchdog looks: the first checks find no marker.
        folder = self.path("My Apps", "Tavrino Corvanta")
        launcher = self.copy_app(os.path.join(folder, "launcher.exe"))
        os.symlink(os.path.join("..", "init"), os.path.join(folder, "init"))
        self.plant()
        self.install(self.path("dog"), program="durnel.exe")
        browser, renderer, stop = self.start_browser(self.path("run"), 3)
        log = self.path("dog", "durnel.log")
        dog = self.hold_run(command(self.path("dog", "durnel.exe"), str(renderer), winpath(launcher)),
                            self.with_env(TAVRINO_TOUCH_INIT="1", TAVRINO_TOUCH_DELAY_MS="3000",
                                          TAVRINO_STOP_FILE=winpath(self.path("stop-launcher"))))
        self.wait_for("the watchdog to watch", lambda: any(m.startswith("Monitoring") for m in messages(log, True)))
        self.assertNotEqual(self.rename(log, self.path("dog", "moved.log")), "renamed",
                            "the control: a log the watchdog holds cannot be renamed")
        write(stop)
        run = dog.finish()
        self.assertEqual(run.exit, 0, run.stdout + run.stderr)

        starts = [r for r in self.records(3) if first(r, "module") != winpath(self.path("run", "Tavrino.exe"))]
        self.assertEqual([first(r, "module") for r in starts], [winpath(launcher)], "nothing planted ran")
        started = starts[0]
        self.assertEqual(first(started, "argv0"), winpath(launcher))
        self.assert_holds_nothing_of_its_starter(started)

        entries = read_log(log)
        lines = [e.message for e in entries]
        self.assertIn("starting (%s) from (%s)" % (winpath(launcher), winpath(folder)), lines)
        begin = lines.index("waiting for process to initialiase")
        self.assertEqual(lines[-1], "process initialised successfully")
        checks = lines[begin + 1:-1]
        marker = "GetFileAttributesEx " + winpath(os.path.join(folder, "init")) + ": "
        self.assertGreaterEqual(len(checks), 1, lines)
        for m in checks:
            self.assertTrue(m.startswith(marker) and len(m) > len(marker), m)
        # One line per check: the checks are 2 seconds apart.
        stamps = [e.time for e in entries[begin + 1:]]
        for a, b in zip(stamps, stamps[1:]):
            self.assertGreaterEqual((b - a).total_seconds(), 1, lines[begin:])

        self.assertEqual(self.rename(log, self.path("dog", "moved.log")), "renamed",
                         "the started program took the log with it")
        self.assertTrue(self.alive(first(started, "pid")), "the started program still runs")


class TruncatedPathTest(ReliabilityCase):
    def test_launcher_under_blanks_never_runs_a_program_planted_at_a_cut_path(self):
        folder = self.install(self.path("My Apps", "Tavrino Corvanta"), ["1.0.0"])
        self.plant()
        launcher = winpath(os.path.join(folder, "launcher.exe"))
        # Control: a command line left unquoted runs the planted program.
        control = self.spawn(self.root, launcher)
        self.assertEqual(first(self.records(1)[0], "module"), winpath(self.path("My.exe")), control.stdout)
        os.remove(self.record)

        run = self.spawn(self.root, quote(launcher))
        self.assertEqual(run.exit, 0, run.stderr)
        self.assert_only_started(os.path.join(folder, "1.0.0", "Tavrino.exe"))

    def test_restarter_starting_a_launcher_under_blanks_never_runs_a_planted_program(self):
        folder = self.install(self.path("My Apps", "Tavrino Corvanta"), ["1.0.0"])
        self.plant()
        self.install(self.path("up"), program="updater.exe")
        run = self.spawn(self.root, command(self.path("up", "updater.exe"), NOT_RUNNING,
                                            winpath(os.path.join(folder, "launcher.exe"))))
        self.assertEqual(run.exit, 0)
        self.assertEqual(messages(self.path("up", "updater.log"))[-1], "Started.")
        self.assert_only_started(os.path.join(folder, "1.0.0", "Tavrino.exe"))


class CleanUpTest(ReliabilityCase):
    """Every test's clean-up ends what it started by the ids reported, which
    Wine may by then have given to another test's program: the kill ends a
    process only while it runs the file the report names."""

    def test_a_kill_ends_the_program_reported_and_spares_another_that_holds_its_id(self):
        exe = self.copy_app(self.path("app", "Tavrino.exe"))
        job = self.begin(self.root, quote(winpath(exe)), env=self.with_env(TAVRINO_RUN_MS="inf"))
        pid = job.pid
        self.assertEqual(job.report().image.lower(), winpath(exe).lower())
        self.assertEqual(recorded_processes(self.records(1)), [(pid, winpath(exe))])
        self.assertEqual(self.kill(pid, winpath(self.path("other", "Tavrino.exe"))), KILL_REFUSED)
        self.assertTrue(self.alive(pid), "another program's file was named")
        # The path recorded may differ from the process's own in case alone.
        self.assertEqual(self.kill(pid, winpath(exe).swapcase()), 0)
        self.assertEqual(job.finish().exit, 1, "ended by the kill")


if __name__ == "__main__":
    unittest.main()
