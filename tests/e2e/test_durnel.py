"""The real durnel.exe watching the fake application (browser and renderer)
under Wine, restarting it through the real launcher."""

import datetime
import os
import re
import time
import unittest

from harness import WINEARCH, PrivatePrefix, WineTestCase, first, quote, read_log, read_records, winpath

# The watchdog kills every Tavrino.exe it finds, so it runs in a Wine prefix
# of its own: other tests' applications (and theirs ours) stay out of reach.
WINE = PrivatePrefix("wine-durnel")

# Local time far from UTC (+05:45) for the watchdog, so a local time stamp shows.
FAR_ZONE = "TVR-5:45"

EVENT_CALL = re.compile(r"^([0-9a-f]+):\w+:\w+:ReportEventW \((.*)\)")
EVENT_TEXT = re.compile(r'^([0-9a-f]+):\w+:\w+:ReportEventW L"(.*)"$')
CRASH = 0xC0000005
CRASH_SIGNED = CRASH - (1 << 32)


def setUpModule():
    WINE.up()


def tearDownModule():
    WINE.down()


def events(stderr):
    """The events reported through Wine's event-log debug channel, in order:
    (type, category, id, user, string count, data size, raw data, text)."""
    out, pending = [], {}
    for line in stderr.splitlines():
        m = EVENT_TEXT.match(line)
        if m and m.group(1) in pending:
            out.append(pending.pop(m.group(1)) + (m.group(2),))
            continue
        m = EVENT_CALL.match(line)
        if m:
            f = [int(v, 16) for v in m.group(2).split(",")]
            pending[m.group(1)] = (f[1], f[2], f[3], f[4], f[5], f[6], f[8])
    return out


def started(pid):
    return (4, 0, 1, 0, 1, 0, 0, "Durnel started (pid: %d)" % pid)


def stopped(pid):
    return (4, 0, 2, 0, 1, 0, 0, "Durnel stopped (pid: %d)" % pid)


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0, tzinfo=None)


class DurnelTest(WineTestCase):
    def setUp(self):
        super().setUp()
        self.env["WINEPREFIX"] = WINE.path
        self.env["WINEARCH"] = WINEARCH

    # --- helpers ---
    def watchdog_env(self, **settings):
        return self.with_env(WINEDEBUG="+eventlog", TZ=FAR_ZONE, **settings)

    def start_records(self, **match):
        return [r for r in read_records(self.record)
                if first(r, "event") == "start" and all(first(r, k) == v for k, v in match.items())]

    def start_browser(self, folder, **settings):
        """The fake application from folder as a browser with one renderer;
        (the spawn run, browser pid, renderer pid)."""
        exe = winpath(os.path.join(folder, "Tavrino.exe"))
        b = self.begin(folder, quote(exe), env=self.with_env(TAVRINO_RENDERER="1", **settings), name="browser")
        record = self.wait_for("the browser's record", lambda: self.start_records(pid=str(b.pid)))[0]
        self.assertTrue(record.get("renderer_pid"), record)
        renderer = int(first(record, "renderer_pid"))
        self.wait_for("the renderer's record", lambda: self.start_records(pid=str(renderer)))
        return b, b.pid, renderer

    def log_lines(self, path, pid, since, until):
        """The messages of a log, each line checked for the watchdog's prefix
        and a UTC time stamp within the run."""
        entries = read_log(path)
        self.assertTrue(entries, path)
        for e in entries:
            self.assertEqual(e.pid, pid, e)
            self.assertTrue(since <= e.time <= until, "%s is not UTC within %s..%s" % (e, since, until))
        return [e.message for e in entries]

    def log_has(self, path, text):
        try:
            with open(path, encoding="utf-8") as f:
                return text in f.read()
        except FileNotFoundError:
            return False

    def touch(self, path):
        open(path, "w").close()

    # --- tests ---
    def test_crashed_renderer_kills_browser_clears_leftovers_and_restarts_newest_version(self):
        folder = self.install(self.path("Tavrino Apps"), ["1.0.0", "1.2.0"])
        self.install(folder, program="durnel.exe")
        marker = self.path("Tavrino Apps", "init")
        # Touched by the first start long ago: an old marker must not count.
        open(marker, "w").close()
        old = time.time() - 3600
        os.utime(marker, (old, old))
        renderer_stop = self.path("renderer.stop")

        browser, browser_pid, renderer_pid = self.start_browser(
            self.path("Tavrino Apps", "1.0.0"), TAVRINO_RUN_MS="inf",
            TAVRINO_RENDERER_STOP_FILE=winpath(renderer_stop), TAVRINO_RENDERER_EXIT_CODE="0x%X" % CRASH)
        # Another application process that never ends by itself.
        exe = winpath(self.path("Tavrino Apps", "1.0.0", "Tavrino.exe"))
        leftover = self.begin(self.root, quote(exe), env=self.with_env(TAVRINO_RUN_MS="inf"), name="leftover")
        leftover_parent = first(self.wait_for("the leftover's record",
                                              lambda: self.start_records(pid=str(leftover.pid)))[0], "parent_pid")

        launcher = winpath(os.path.join(folder, "launcher.exe"))
        durnel = winpath(os.path.join(folder, "durnel.exe"))
        log = os.path.join(folder, "durnel.log")
        since, since_epoch = utc_now(), time.time()
        # Only what the watchdog hands on tells the restarted application to
        # touch the marker; the processes watched never touch it.
        watchdog = self.begin(self.root, "%s %d %s" % (quote(durnel), renderer_pid, quote(launcher)),
                              env=self.watchdog_env(TAVRINO_TOUCH_INIT="1", TAVRINO_RUN_MS="inf"), name="durnel")
        self.wait_for("the watchdog to monitor", lambda: self.log_has(log, "Monitoring"))
        self.touch(renderer_stop)

        run = watchdog.finish()
        until = utc_now()
        self.assertEqual(run.exit, 0, run.stderr)
        durnel_pid = run.pid

        lines = self.log_lines(log, durnel_pid, since, until)
        self.assertEqual(lines[:5], [
            "Monitoring Browser(%d), Renderer(%d)." % (browser_pid, renderer_pid),
            "Renderer exited with status (%d) success (false)" % CRASH_SIGNED,
            "Renderer exited abnormally. Killing browser (%d)" % browser_pid,
            "Exited abnormally. Restarting.",
            "restart try(0)",
        ], lines)
        self.assertEqual(lines[-4:], [
            "starting (%s) from (%s)" % (launcher, winpath(folder)),
            "command executed successfully",
            "waiting for process to initialiase",
            "process initialised successfully",
        ], lines)
        # Between them: the wait for the leftover, five passes with a kill in the last.
        waiting = lines[5:-4]
        allowed = re.compile(r"^(found Tavrino\.exe\(\d+\) parent\(\d+\)|error fetching process \(\d+\): .*|"
                             r"waiting for processes to exit|process \(\d+\) killed|"
                             r"error killing process \(\d+\): .*)$")
        for line in waiting:
            self.assertRegex(line, allowed, lines)
        self.assertIn("found Tavrino.exe(%d) parent(%s)" % (leftover.pid, leftover_parent), waiting)
        self.assertEqual(waiting.count("waiting for processes to exit"), 5, lines)
        killed = waiting.index("process (%d) killed" % leftover.pid)
        self.assertEqual(waiting[killed + 1:], ["waiting for processes to exit"], lines)

        self.assertEqual(events(run.stderr), [
            started(durnel_pid),
            (2, 0, 3, 0, 1, 0, 0, "Corvanta exited abnormally(0) (%d). Restarting." % CRASH_SIGNED),
            stopped(durnel_pid),
        ], run.stderr)
        self.assertRegex(run.stderr, r'RegisterEventSourceW \(.*L"TavrinoCorvanta"')
        self.assertEqual(browser.finish(60).exit, 1, "the browser is killed")
        self.assertEqual(leftover.finish(60).exit, 1, "the leftover is killed")

        # The launcher, started with the watchdog's environment, started the newest version.
        restarted = [r for r in self.start_records() if first(r, "pid") not in
                     (str(browser_pid), str(renderer_pid), str(leftover.pid))]
        self.assertEqual(len(restarted), 1, restarted)
        self.assertEqual(first(restarted[0], "module"), winpath(self.path("Tavrino Apps", "1.2.0", "Tavrino.exe")))
        self.assertIn("TAVRINO_TOUCH_INIT=1", restarted[0]["env"])
        touched = [r for r in read_records(self.record) if first(r, "event") == "touched"]
        self.assertEqual([first(r, "pid") for r in touched], [first(restarted[0], "pid")])
        self.assertGreaterEqual(os.stat(marker).st_mtime, since_epoch - 1)

    def test_normal_ends_need_no_restart(self):
        for browser_exit in (0, 258):
            with self.subTest(browser_exit=browser_exit):
                folder = self.install(self.path("app%d" % browser_exit), ["1.0.0"])
                self.install(folder, program="durnel.exe")
                renderer_stop = self.path("renderer%d.stop" % browser_exit)
                browser_stop = self.path("browser%d.stop" % browser_exit)
                browser, browser_pid, renderer_pid = self.start_browser(
                    os.path.join(folder, "1.0.0"), TAVRINO_STOP_FILE=winpath(browser_stop),
                    TAVRINO_EXIT_CODE=str(browser_exit), TAVRINO_RENDERER_STOP_FILE=winpath(renderer_stop))
                apps_before = len(self.start_records())

                log = os.path.join(folder, "durnel.log")
                durnel = winpath(os.path.join(folder, "durnel.exe"))
                launcher = winpath(os.path.join(folder, "launcher.exe"))
                since = utc_now()
                watchdog = self.begin(self.root, "%s %d %s" % (quote(durnel), renderer_pid, quote(launcher)),
                                      env=self.watchdog_env(), name="durnel")
                self.wait_for("the watchdog to monitor", lambda: self.log_has(log, "Monitoring"))
                self.touch(renderer_stop)
                self.wait_for("the renderer's end", lambda: self.log_has(log, "Renderer exited"))
                self.touch(browser_stop)

                run = watchdog.finish()
                until = utc_now()
                self.assertEqual(run.exit, 0, run.stderr)
                self.assertEqual(browser.finish().exit, browser_exit)
                self.assertEqual(self.log_lines(log, run.pid, since, until), [
                    "Monitoring Browser(%d), Renderer(%d)." % (browser_pid, renderer_pid),
                    "Renderer exited with status (0) success (true)",
                    "Browser exited with status (%d) success (%s)" % (browser_exit, str(browser_exit == 0).lower()),
                ])
                self.assertEqual(events(run.stderr), [started(run.pid), stopped(run.pid)], run.stderr)
                self.settle()
                self.assertEqual(len(self.start_records()), apps_before, "the launcher was not started")

    def test_renderer_or_browser_not_running_leaves_nothing_to_monitor(self):
        folder = self.install(self.path("app"), ["1.0.0"])
        self.install(folder, program="durnel.exe")
        durnel = winpath(os.path.join(folder, "durnel.exe"))
        launcher = winpath(os.path.join(folder, "launcher.exe"))
        log = os.path.join(folder, "durnel.log")

        def watch(renderer_pid):
            if os.path.exists(log):
                os.remove(log)
            since = utc_now()
            run = self.spawn(self.root, "%s %d %s" % (quote(durnel), renderer_pid, quote(launcher)),
                             env=self.watchdog_env(TAVRINO_TOUCH_INIT="1"))
            self.assertEqual(run.exit, 0, run.stderr)
            return run, self.log_lines(log, run.pid, since, utc_now())

        # A browser that ends at once, leaving its renderer running.
        orphan_stop = self.path("orphan.stop")
        browser, browser_pid, orphan = self.start_browser(os.path.join(folder, "1.0.0"),
                                                          TAVRINO_RENDERER_STOP_FILE=winpath(orphan_stop))
        self.assertEqual(browser.finish().exit, 0)
        # Wine lets an ended process be opened for a moment after its end.
        gone = "Browser (%d) is not running. Nothing to monitor." % browser_pid
        self.wait_for("the ended browser to be released", lambda: watch(browser_pid)[1] == [gone])
        apps_before = len(self.start_records())

        cases = [
            ("ended process", browser_pid, browser_pid),
            ("renderer without its browser", orphan, browser_pid),
            ("id 0", 0, 0),
            ("negative id", -4, -4),
        ]
        for name, renderer_pid, missing in cases:
            with self.subTest(name):
                run, lines = watch(renderer_pid)
                self.assertEqual(lines, ["Browser (%d) is not running. Nothing to monitor." % missing])
                self.assertEqual(events(run.stderr), [started(run.pid)], run.stderr)
        self.touch(orphan_stop)
        self.settle()
        self.assertEqual(len(self.start_records()), apps_before, "the launcher was not started")

    def test_an_environment_that_is_no_valid_utf16_reaches_the_restarted_application_unchanged(self):
        folder = self.install(self.path("app"), ["1.0.0"])
        self.install(folder, program="durnel.exe")
        renderer_stop = self.path("renderer.stop")
        browser, browser_pid, renderer_pid = self.start_browser(
            os.path.join(folder, "1.0.0"), TAVRINO_RUN_MS="inf",
            TAVRINO_RENDERER_STOP_FILE=winpath(renderer_stop), TAVRINO_RENDERER_EXIT_CODE="1")
        durnel = winpath(os.path.join(folder, "durnel.exe"))
        launcher = winpath(os.path.join(folder, "launcher.exe"))
        log = os.path.join(folder, "durnel.log")
        # Unpaired surrogates of both kinds beside a proper pair: the watchdog
        # hands its environment on explicitly, so each entry goes through its
        # conversions. No Unix environment can carry them: spawn sets it.
        odd = "a\ud800b\udc00c\U0001F600"
        watchdog = self.begin(self.root, "%s %d %s" % (quote(durnel), renderer_pid, quote(launcher)), name="durnel",
                              env=self.watchdog_env(TAVRINO_TOUCH_INIT="1",
                                                    TAVRINO_SPAWN_ENV=r"TAVRINO_ODD=a\uD800b\uDC00c\uD83D\uDE00"))
        self.wait_for("the watchdog to monitor", lambda: self.log_has(log, "Monitoring"))
        self.touch(renderer_stop)
        run = watchdog.finish()
        self.assertEqual(run.exit, 0, run.stderr)
        self.assertTrue(self.log_has(log, "process initialised successfully"), run.stderr)

        # The record holds the variable as the application read it, each
        # unpaired surrogate in its own three-byte form.
        with open(self.record, "rb") as f:
            lines = f.read().decode("utf-8", "surrogatepass").split("\n")
        values = [line[len("env=TAVRINO_ODD="):] for line in lines if line.startswith("env=TAVRINO_ODD=")]
        self.assertEqual(values, [odd])
        restarted = [r for r in self.start_records() if "TAVRINO_TOUCH_INIT=1" in r.get("env", [])]
        self.assertEqual(len(restarted), 1, restarted)
        self.assertEqual(first(restarted[0], "module"), winpath(os.path.join(folder, "1.0.0", "Tavrino.exe")))
        self.assertEqual(browser.finish(60).exit, 1, "the browser is killed")

    def test_a_launcher_named_from_outside_its_folder_restarts_the_newest_version(self):
        """After a crash the watchdog starts the launcher in the folder where
        it finds it, and looks for the marker there: where the launcher
        starts the application. The restart is confirmed at the first try,
        and the application it started is never cleared away."""
        watchdog_dir = self.install(self.path("wd"), program="durnel.exe")
        durnel = winpath(os.path.join(watchdog_dir, "durnel.exe"))
        here = self.path("here")
        os.makedirs(here)
        self.install(self.path("here", "sub"), ["1.0.0", "2.0.0"])
        bin_dir = self.install(self.path("bin"), ["1.0.0", "3.0.0"])
        cases = [
            # name, launcher path, the install folder as the watchdog names it, its folder, its newest version
            ("relative path", r"sub\launcher.exe", "sub", self.path("here", "sub"), "2.0.0"),
            # Found along PATH from another folder: named by where it was found.
            ("bare name along PATH", "launcher", winpath(bin_dir), bin_dir, "3.0.0"),
        ]
        for name, launcher_path, named_dir, folder, newest in cases:
            with self.subTest(name):
                log = os.path.join(watchdog_dir, "durnel.log")
                if os.path.exists(log):
                    os.remove(log)
                renderer_stop = self.path("renderer-%s.stop" % newest)
                browser, browser_pid, renderer_pid = self.start_browser(
                    os.path.join(folder, "1.0.0"), TAVRINO_RUN_MS="inf",
                    TAVRINO_RENDERER_STOP_FILE=winpath(renderer_stop), TAVRINO_RENDERER_EXIT_CODE="1")
                seen = {first(r, "pid") for r in self.start_records()}
                watchdog = self.begin(here, "%s %d %s" % (quote(durnel), renderer_pid, quote(launcher_path)),
                                      env=self.watchdog_env(TAVRINO_TOUCH_INIT="1", TAVRINO_RUN_MS="inf",
                                                            WINEPATH=winpath(bin_dir)),
                                      name="durnel")
                self.wait_for("the watchdog to monitor", lambda: self.log_has(log, "Monitoring"))
                self.touch(renderer_stop)
                run = watchdog.finish()
                self.assertEqual(run.exit, 0, run.stderr)
                lines = [e.message for e in read_log(log)]
                # Confirmed in the first try, after one start.
                self.assertEqual([l for l in lines if l.startswith(("restart try", "starting ("))],
                                 ["restart try(0)", "starting (%s) from (%s)" % (launcher_path, named_dir)], lines)
                self.assertEqual(lines[-1], "process initialised successfully", lines)
                # One start of the newest version, which touched the marker in
                # its own install folder and was never cleared away.
                restarted = [r for r in self.start_records() if first(r, "pid") not in seen]
                self.assertEqual([first(r, "module") for r in restarted],
                                 [winpath(os.path.join(folder, newest, "Tavrino.exe"))])
                self.assertNotIn("process (%s) killed" % first(restarted[0], "pid"), lines)
                self.assertFalse([l for l in lines if l.startswith("found Tavrino.exe(%s)" % first(restarted[0], "pid"))],
                                 lines)
                touched = [r for r in read_records(self.record)
                           if first(r, "event") == "touched" and first(r, "pid") == first(restarted[0], "pid")]
                self.assertEqual([first(r, "path") for r in touched], [winpath(os.path.join(folder, "init"))])
                self.assertEqual(browser.finish(60).exit, 1, "the browser is killed")

    def test_a_parent_that_is_not_the_application_is_left_running(self):
        """Given the browser's own id by mistake, the watchdog takes the
        browser's parent for the browser: here spawn, the program that
        started it, as a desktop shell or a command prompt would. It ends
        with its own exit status; the failure is reported and the
        application restarted all the same."""
        folder = self.install(self.path("app"), ["1.0.0"])
        self.install(folder, program="durnel.exe")
        stop = self.path("browser.stop")
        exe = winpath(os.path.join(folder, "1.0.0", "Tavrino.exe"))
        browser = self.begin(os.path.join(folder, "1.0.0"), quote(exe), name="browser",
                             env=self.with_env(TAVRINO_STOP_FILE=winpath(stop), TAVRINO_EXIT_CODE="3"))
        record = self.wait_for("the browser's record", lambda: self.start_records(pid=str(browser.pid)))[0]
        shell = int(first(record, "parent_pid"))
        durnel = winpath(os.path.join(folder, "durnel.exe"))
        launcher = winpath(os.path.join(folder, "launcher.exe"))
        log = os.path.join(folder, "durnel.log")
        watchdog = self.begin(self.root, "%s %d %s" % (quote(durnel), browser.pid, quote(launcher)),
                              env=self.watchdog_env(TAVRINO_TOUCH_INIT="1"), name="durnel")
        self.wait_for("the watchdog to monitor", lambda: self.log_has(log, "Monitoring"))
        self.touch(stop)
        run = watchdog.finish()
        self.assertEqual(run.exit, 0, run.stderr)

        # spawn reports the application's status and ends with its own.
        report = browser.finish(60)
        self.assertEqual(report.exit, 3, report.stdout)
        self.assertEqual(browser.proc.returncode, 0, "the program that started the application was killed")
        lines = [e.message for e in read_log(log)]
        self.assertEqual(lines[:5], [
            "Monitoring Browser(%d), Renderer(%d)." % (shell, browser.pid),
            "Renderer exited with status (3) success (false)",
            "Renderer exited abnormally. Killing browser (%d)" % shell,
            "Browser (%d) is spawn.exe, not the application. Left running." % shell,
            "Exited abnormally. Restarting.",
        ], lines)
        self.assertEqual(lines[-1], "process initialised successfully", lines)
        self.assertEqual(events(run.stderr), [
            started(run.pid),
            (2, 0, 3, 0, 1, 0, 0, "Corvanta exited abnormally(0) (3). Restarting."),
            stopped(run.pid),
        ], run.stderr)

if __name__ == "__main__":
    unittest.main()
