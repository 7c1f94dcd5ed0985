"""The real updater.exe, the restarter, under Wine: it waits for the browser
of a running fake application to end, then starts the launcher."""

import datetime
import os
import shutil
import subprocess
import time
import unittest

from harness import (SPAWN, TIMEOUT, WINE_LOADER, WINEARCH, PrivatePrefix, Run, WineTestCase, argument_0, first,
                     quote, read_log, read_records, winpath)

# A zone without daylight saving and far from UTC, given as a POSIX rule so
# that no time zone database is needed: a UTC stamp cannot pass for local.
ZONE = "IST-5:30"
OFFSET = datetime.timedelta(hours=5, minutes=30)

RESTARTING = "Tavrino Corvanta is restarting. Do not close..."
# Windows lists no process with a negative id, so the wait ends at once.
GONE = -7


# Out of the Windows-side tests' prefix (see PrivatePrefix).
WINE = PrivatePrefix("wine-updater")


def setUpModule():
    WINE.up()


def tearDownModule():
    WINE.down()


def local_now():
    return datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None) + OFFSET


class UpdaterTest(WineTestCase):
    def setUp(self):
        super().setUp()
        self.env.update(WINEPREFIX=WINE.path, WINEARCH=WINEARCH)
        self.env["TZ"] = ZONE
        self.env.pop("WINEPATH", None)

    def restarter(self, folder):
        """updater.exe copied into folder; its Windows path."""
        os.makedirs(folder, exist_ok=True)
        shutil.copy(os.path.join(os.environ["TAVRINO_DIST"], "updater.exe"), os.path.join(folder, "updater.exe"))
        return winpath(os.path.join(folder, "updater.exe"))

    def restart(self, launcher_path, pid=GONE, cwd=None, env=None):
        """Runs the restarter from <root>/upd with the given launcher path and waits."""
        exe = self.restarter(self.path("upd"))
        cmdline = "%s %d %s" % (quote(exe), pid, quote(launcher_path))
        return self.spawn(cwd or self.root, cmdline, env=env)

    def log_entries(self, path, partial=False):
        """The lines of a restarter's log, which carry no process id."""
        entries = read_log(path, partial)
        for e in entries:
            self.assertIsNone(e.pid, e)
        return entries

    def log(self, *parts):
        return [e.message for e in self.log_entries(self.path(*parts))]

    def wait_for_log(self, path, predicate, timeout=60.0):
        deadline = time.monotonic() + timeout
        while True:
            lines = [e.message for e in self.log_entries(path, partial=True)]
            if predicate(lines) or time.monotonic() > deadline:
                return lines
            time.sleep(0.1)

    def assertLocalStamps(self, entries, before, after):
        """Every stamp is local time (in ZONE) between before and after, to the second."""
        for e in entries:
            self.assertGreaterEqual(e.time, before.replace(microsecond=0), e)
            self.assertLessEqual(e.time, after, e)

    # --- 1: waiting for the browser, then the newest version ---
    def test_waits_for_the_browser_then_the_launcher_starts_the_newest_version_present(self):
        app = self.install(self.path("app"), ["1.0.0"])
        stop = self.path("stop")
        # The renderer runs on: only the browser's end may release the restarter.
        browser_env = dict(self.env, TAVRINO_RENDERER="1", TAVRINO_STOP_FILE=winpath(stop),
                           TAVRINO_RENDERER_RUN_MS="inf")
        browser_job = self.begin(self.path("app", "1.0.0"), quote(winpath(self.path("app", "1.0.0", "Tavrino.exe"))),
                                 wait=False, env=browser_env)
        browser_job.finish(timeout=60)
        records = self.records(2)
        self.assertEqual(len(records), 2, records)
        browser = next(r for r in records if first(r, "role") == "browser")
        renderer = next(r for r in records if first(r, "role") == "renderer")
        b, r = int(first(browser, "pid")), int(first(browser, "renderer_pid"))
        self.assertEqual(int(first(renderer, "pid")), r)
        self.assertEqual(int(first(renderer, "parent_pid")), b)

        # Started from elsewhere, so the log must follow argument 0, not the current folder.
        exe = self.restarter(self.path("upd"))
        log = self.path("upd", "updater.log")
        before = local_now()
        launcher = winpath(os.path.join(app, "launcher.exe"))
        job = self.begin(self.root, "%s %d %s" % (quote(exe), r, quote(launcher)))

        def waits(n):
            return lambda lines: sum(l == "%d is still running. waiting..." % b for l in lines) >= n

        self.assertTrue(waits(1)(self.wait_for_log(log, waits(1))), "the restarter never reported the browser running")
        # A newer version arrives while the restarter waits.
        self.install(app, ["2.0.0"], program=None)
        lines = self.wait_for_log(log, waits(2))
        self.assertTrue(waits(2)(lines), lines)
        self.assertTrue(job.running(), "the restarter ended while the browser still ran")
        self.assertEqual(len(read_records(self.record)), 2, "nothing starts while the browser runs")

        with open(stop, "w"):
            pass
        run = job.finish()
        after = local_now()
        self.assertEqual(run.exit, 0, run.stderr)

        entries = self.log_entries(log)
        lines = [e.message for e in entries]
        self.assertEqual(lines[:2], [RESTARTING, "Watch for Tavrino.exe (%d) parent pid (%d) to close." % (r, b)])
        self.assertGreaterEqual(len(lines), 6, lines)
        self.assertEqual(set(lines[2:-2]), {"%d is still running. waiting..." % b}, lines)
        self.assertEqual(lines[-2:], ["%d is now closed. restarting..." % b, "Started."])
        self.assertLocalStamps(entries, before, after)
        self.assertFalse(os.path.exists(self.path("updater.log")))

        started = self.records(3)
        self.assertEqual(len(started), 3, started)
        self.assertEqual(first(started[2], "module"), winpath(self.path("app", "2.0.0", "Tavrino.exe")))
        self.assertEqual(first(started[2], "role"), "browser")

    # --- 2: how the launcher path is found and what the launcher receives ---
    def test_launcher_receives_its_path_as_written_and_its_folder(self):
        """The fake application stands in for the launcher, to record how it was started."""
        here = self.path("here")
        os.makedirs(here)
        bin_dir = self.path("bin")
        self.copy_app(os.path.join(bin_dir, "launcher.exe"))
        # Wine puts WINEPATH in front of the Windows PATH it gives spawn.exe,
        # and the restarter inherits that.
        path_env = dict(self.env, WINEPATH=winpath(bin_dir), TAVRINO_MARK="handed on")
        cases = [
            # name, where the stand-in lies, launcher path, command line (and argument 0) it gets, its working folder
            ("no extension", "app", winpath(self.path("app", "launcher")),
             argument_0(winpath(self.path("app", "launcher"))), self.path("app")),
            ("blank in the folder", "My Apps", winpath(self.path("My Apps", "launcher.exe")),
             '"' + winpath(self.path("My Apps", "launcher.exe")) + '"', self.path("My Apps")),
            # Read from its working folder, the bare name would name that
            # folder: the launcher gets the path of the file found.
            ("bare name along PATH", "bin", "launcher", argument_0(winpath(self.path("bin", "launcher.exe"))), here),
            # From here on a copy lies in the current folder too.
            ("bare name in the current folder before PATH", "here", "launcher.exe", "launcher.exe", here),
        ]
        for name, folder, launcher_path, cmdline, cwd in cases:
            with self.subTest(name):
                if os.path.exists(self.record):
                    os.remove(self.record)
                self.copy_app(self.path(folder, "launcher.exe"))
                run = self.restart(launcher_path, cwd=here, env=path_env)
                self.assertEqual(run.exit, 0, run.stderr)
                self.assertEqual(self.log("upd", "updater.log")[-3:],
                                 [RESTARTING, "%d is now closed. restarting..." % GONE, "Started."])
                records = self.records(1)
                self.assertEqual(len(records), 1, records)
                rec = records[0]
                self.assertEqual(first(rec, "module"), winpath(self.path(folder, "launcher.exe")))
                self.assertEqual(first(rec, "command_line"), cmdline)
                self.assertEqual(first(rec, "argv0"), cmdline.strip('"'))
                self.assertEqual(first(rec, "argc"), "1")
                self.assertEqual(first(rec, "cwd").rstrip("\\"), winpath(cwd))
                for stream in ("stdin", "stdout", "stderr"):
                    self.assertEqual(first(rec, stream), "nul", stream)
                env = rec.get("env", [])
                self.assertIn("TAVRINO_MARK=handed on", env)
                self.assertIn("TZ=" + ZONE, env)
                path_var = [e for e in env if e.upper().startswith("PATH=")]
                self.assertEqual(len(path_var), 1, path_var)
                self.assertIn(winpath(bin_dir), path_var[0].split("=", 1)[1].split(";"))

    def test_launcher_finds_its_install_folder_from_the_path_it_was_given(self):
        """The launcher starts in its own folder; the path it is handed must
        name it from there, or it looks for versions in the wrong place."""
        here = self.install(self.path("here"), ["1.0.0"], program=None)
        self.install(self.path("here", "sub"), ["1.0.0", "2.0.0"])
        bin_dir = self.install(self.path("bin"), ["9.0.0"])
        self.install(self.path("app"), ["1.2.0", "1.10.0"])
        self.install(self.path("My Apps"), ["3.0.0"])
        cases = [
            ("no extension", winpath(self.path("app", "launcher")), self.path("app", "1.10.0")),
            ("blank in the folder", winpath(self.path("My Apps", "launcher.exe")), self.path("My Apps", "3.0.0")),
            # Named from here, started in its own folder.
            ("relative path", r"sub\launcher.exe", self.path("here", "sub", "2.0.0")),
            # Found along PATH: the install folder is where it was found.
            ("bare name along PATH", "launcher", self.path("bin", "9.0.0")),
        ]
        for name, launcher_path, version in cases:
            with self.subTest(name):
                if os.path.exists(self.record):
                    os.remove(self.record)
                run = self.restart(launcher_path, cwd=here, env=dict(self.env, WINEPATH=winpath(bin_dir)))
                self.assertEqual(run.exit, 0, run.stderr)
                self.assertEqual(self.log("upd", "updater.log")[-1], "Started.")
                records = self.records(1)
                self.assertEqual(len(records), 1, records)
                self.assertEqual(first(records[0], "module"), winpath(os.path.join(version, "Tavrino.exe")))
                self.settle(0.5)
                self.assertEqual(len(read_records(self.record)), 1, "one application started")

    # --- 3: a launcher that cannot be started ---
    def test_a_launcher_that_cannot_start_ends_the_log_with_a_fatal_line(self):
        os.makedirs(self.path("folder", "launcher.exe"))
        not_a_program = self.path("text", "launcher.exe")
        os.makedirs(os.path.dirname(not_a_program))
        with open(not_a_program, "w") as f:
            f.write("not a program\r\n")
        missing = winpath(self.path("nowhere", "launcher.exe"))
        cases = [
            # name, launcher path, what the fatal line must hold
            ("missing file", missing, [missing, "does not exist"]),
            ("a folder", winpath(self.path("folder", "launcher.exe")),
             [winpath(self.path("folder", "launcher.exe")), "does not exist"]),
            ("bare name found nowhere", "no-such-launcher", ['"no-such-launcher"', "not found"]),
            ("empty path", "", ['".."', "not found"]),
            ("not a program", winpath(not_a_program), [winpath(not_a_program)]),
        ]
        for name, launcher_path, expected in cases:
            with self.subTest(name):
                log = self.path("upd", "updater.log")
                if os.path.exists(log):
                    os.remove(log)
                run = self.restart(launcher_path)
                self.assertEqual(run.exit, 1, run.stderr)
                lines = self.log("upd", "updater.log")
                self.assertEqual(lines[:2], [RESTARTING, "%d is now closed. restarting..." % GONE])
                self.assertEqual(len(lines), 3, lines)
                for part in expected:
                    self.assertIn(part, lines[2])
                self.assertNotIn("Started.", lines)
        self.settle(0.5)
        self.assertEqual(read_records(self.record), [], "nothing was started")

    # --- 4: start-up: usage, bad id, where the log goes ---
    def test_start_up_refusals_land_in_the_log_beside_argument_0(self):
        exe = self.restarter(self.path("upd"))
        relative = self.restarter(self.path("cwd", "sub"))
        usage = "Usage: %s <pid> <launcher_path>"
        cases = [
            # name, app, command line, folder of the log, status, last line
            ("no arguments", "-", quote(exe), ("upd",), 1, usage % exe),
            ("forward slashes", "-", quote(exe.replace("\\", "/")), ("upd",), 1, usage % exe.replace("\\", "/")),
            ("bare name: the current folder, not the program's", exe, "updater", ("cwd",), 1, usage % "updater"),
            ("relative path", relative, r"sub\updater.exe", ("cwd", "sub"), 1, usage % r"sub\updater.exe"),
            ("empty command line: the program's own path", exe, "", ("upd",), 1, usage % exe),
            ("one argument", "-", quote(exe) + " 42", ("upd",), 1, usage % exe),
            ("bad process id", "-", quote(exe) + " 0x2A launcher", ("upd",), 2, "0x2A is not a valid number"),
        ]
        earlier = ("2000/01/01 00:00:00", "an earlier run")
        for name, app, cmdline, folder, status, last in cases:
            with self.subTest(name):
                log = self.path(*folder, "updater.log")
                # An existing log is appended to, never truncated.
                with open(log, "w") as f:
                    f.write(" ".join(earlier) + "\n")
                before = local_now()
                run = self.spawn(self.path("cwd"), cmdline, app=app)
                after = local_now()
                self.assertEqual(run.exit, status, run.stderr)
                entries = self.log_entries(log)
                self.assertEqual(len(entries), 2, entries)
                self.assertEqual((entries[0].stamp, entries[0].message), earlier)
                self.assertEqual(entries[1].message, last)
                self.assertLocalStamps(entries[1:], before, after)
                os.remove(log)

    def test_a_log_that_cannot_be_opened_sends_the_lines_to_standard_error(self):
        exe = self.restarter(self.path("upd"))
        os.makedirs(self.path("upd", "updater.log"))  # a folder in the log's place
        run = self.spawn(self.root, quote(exe))
        self.assertEqual(run.exit, 1)
        lines = run.lines()
        self.assertEqual(len(lines), 2, lines)
        self.assertTrue(lines[0].startswith("error opening log file: "), lines[0])
        self.assertIn(winpath(self.path("upd", "updater.log")), lines[0])
        self.assertEqual(lines[1], "Usage: %s <pid> <launcher_path>" % exe)

    def test_a_parent_id_given_to_a_process_created_later_is_not_waited_for(self):
        """Once the browser has ended, Windows may give its id to an unrelated
        process; the renderer's entry still names that id as its parent. A
        process created after the renderer is not its parent: the restarter
        waits for the renderer itself, holding it, and then starts the
        launcher."""
        # A prefix of this test's own, where no other test's processes take
        # or give back ids while spawn steers one to a new process.
        prefix = PrivatePrefix("wine-updater-ids")
        prefix.up()
        self.addCleanup(prefix.down)
        self.env.update(WINEPREFIX=prefix.path, WINEARCH=WINEARCH)

        app = self.install(self.path("app"), ["1.0.0", "2.0.0"])
        stop = self.path("renderer.stop")
        browser_run = self.spawn(self.path("app", "1.0.0"), quote(winpath(self.path("app", "1.0.0", "Tavrino.exe"))),
                                 env=dict(self.env, TAVRINO_RENDERER="1", TAVRINO_RENDERER_STOP_FILE=winpath(stop)))
        self.assertEqual(browser_run.exit, 0, browser_run.stderr)
        browser = next(r for r in self.records(2) if first(r, "role") == "browser")
        b, r = int(first(browser, "pid")), int(first(browser, "renderer_pid"))

        # The browser's id to another program that runs on, created after the renderer.
        other = self.copy_app(self.path("other", "other.exe"))
        # Output through a file: the program started holds spawn's output open.
        with open(self.path("reuse.out"), "w+") as out:
            subprocess.run([WINE_LOADER, SPAWN, "reuse", str(b), winpath(self.path("other")), "-",
                            quote(winpath(other))], stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                           env=dict(self.env, TAVRINO_RUN_MS="inf"), timeout=TIMEOUT)
            out.seek(0)
            taken = out.read()
        if "pid=%d" % b not in taken.split():
            self.skipTest("this Wine gave the ended browser's id to no new process: " + taken.strip())
        reborn = self.records(3)
        self.assertEqual([first(x, "module") for x in reborn if first(x, "pid") == str(b)][-1:], [winpath(other)])

        exe = self.restarter(self.path("upd"))
        log = self.path("upd", "updater.log")
        launcher = winpath(os.path.join(app, "launcher.exe"))
        job = self.begin(self.root, "%s %d %s" % (quote(exe), r, quote(launcher)), name="updater")
        waiting = "%d is still running. waiting..." % r
        lines = self.wait_for_log(log, lambda lines: waiting in lines)
        self.assertIn(waiting, lines)

        # The renderer ends just after a pass, and spawn, already at work,
        # gives its id to yet another program as soon as the id is free: a
        # lookup by id at the next pass could find that one. The restarter
        # holds the renderer, so the id stays its own until it has looked.
        thief_out = open(self.path("reuse-renderer.out"), "w")
        self.addCleanup(thief_out.close)
        thief = subprocess.Popen([WINE_LOADER, SPAWN, "reuse", str(r), winpath(self.path("other")), "-",
                                  quote(winpath(other))], stdin=subprocess.DEVNULL, stdout=thief_out,
                                 stderr=subprocess.STDOUT, env=dict(self.env, TAVRINO_RUN_MS="inf"))
        self.addCleanup(thief.wait, TIMEOUT)
        time.sleep(1)  # spawn is cycling ids by then
        passes = self.wait_for_log(log, lambda lines: True).count(waiting)
        self.wait_for_log(log, lambda lines: lines.count(waiting) > passes)
        with open(stop, "w"):
            pass
        try:
            run = job.finish(timeout=60)
        except subprocess.TimeoutExpired:
            self.fail("the restarter still waits: %s" % self.wait_for_log(log, lambda lines: False, timeout=0))
        self.assertEqual(run.exit, 0, run.stderr)
        lines = self.log("upd", "updater.log")
        self.assertEqual(lines[0], RESTARTING)
        self.assertEqual(set(lines[1:-2]), {waiting}, lines)
        self.assertEqual(lines[-2:], ["%d is now closed. restarting..." % r, "Started."])
        newest = winpath(self.path("app", "2.0.0", "Tavrino.exe"))
        deadline = time.monotonic() + 30
        while not any(first(x, "module") == newest for x in self.records(0)) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual([first(x, "module") for x in self.records(0)].count(newest), 1, read_records(self.record))


if __name__ == "__main__":
    unittest.main()
