"""The real launcher.exe on real install folders under Wine."""

import os
import time
import unittest

from harness import WINEARCH, PrivatePrefix, WineTestCase, argument_0, first, quote, read_records, winpath

# Out of the Windows-side tests' prefix (see PrivatePrefix).
WINE = PrivatePrefix("wine-launcher")


def setUpModule():
    WINE.up()


def tearDownModule():
    WINE.down()


class LauncherTest(WineTestCase):
    def setUp(self):
        super().setUp()
        self.env.update(WINEPREFIX=WINE.path, WINEARCH=WINEARCH)

    def launch(self, folder, cmdline=None, cwd=None, app="-"):
        exe = winpath(os.path.join(folder, "launcher.exe"))
        return self.spawn(cwd or self.root, quote(exe) if cmdline is None else cmdline, app=app)

    def started_module(self):
        records = self.records(1)
        self.assertEqual(len(records), 1, "exactly one application started")
        return first(records[0], "module")

    def test_install_folder_without_versions_starts_nothing(self):
        folder = self.install(self.path("app"))
        open(self.path("app", "init"), "w").close()
        os.makedirs(self.path("app", "plugins"))
        run = self.launch(folder)
        self.assertEqual(run.exit, 1)
        self.assertEqual(run.lines(), ["Could not start."])
        self.settle(0.5)
        self.assertEqual(read_records(self.record), [])

    def test_newest_version_that_starts_wins_in_version_order(self):
        folder = self.install(self.path("app"), ["1.10.0", "1.9.0"])
        os.makedirs(self.path("app", "2.0.0-rc.1"))
        with open(self.path("app", "3.0.0"), "w") as f:  # a plain file named like a version
            f.write("x")
        run = self.launch(folder)
        self.assertEqual(run.exit, 0)
        lines = run.lines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn(winpath(self.path("app", "2.0.0-rc.1", "Tavrino.exe")), lines[0])
        self.assertEqual(self.started_module(), winpath(self.path("app", "1.10.0", "Tavrino.exe")))
        self.settle()
        self.assertEqual(len(read_records(self.record)), 1, "1.9.0 is never tried")

    def test_application_receives_path_folder_environment_and_null_streams(self):
        folder = self.install(self.path("app"), ["1.0.0"])
        # What the environment looks like for a program started straight from here.
        direct = self.spawn(self.root, quote(winpath(self.copy_app(self.path("direct", "Tavrino.exe")))))
        self.assertEqual(direct.exit, 0)
        expected_env = self.records(1)[0]["env"]
        os.remove(self.record)

        run = self.launch(folder, cmdline=quote(winpath(self.path("app", "launcher.exe"))) + " extra args")
        self.assertEqual(run.exit, 0)
        record = self.records(1)[0]
        exe = winpath(self.path("app", "1.0.0", "Tavrino.exe"))
        self.assertEqual(first(record, "command_line"), argument_0(exe))
        self.assertEqual(first(record, "argv0"), exe)
        self.assertEqual(first(record, "argc"), "1")
        self.assertEqual(first(record, "cwd").rstrip("\\"), winpath(self.path("app", "1.0.0")))
        for stream in ("stdin", "stdout", "stderr"):
            self.assertEqual(first(record, stream), "nul", stream)
        self.assertEqual(record["env"], expected_env)

    def test_folder_with_a_blank_gives_a_quoted_command_line(self):
        folder = self.install(self.path("My Apps"), ["2.0.0+build.7"])
        run = self.launch(folder)
        self.assertEqual(run.exit, 0)
        record = self.records(1)[0]
        exe = winpath(self.path("My Apps", "2.0.0+build.7", "Tavrino.exe"))
        self.assertEqual(first(record, "command_line"), '"' + exe + '"')
        self.assertEqual(first(record, "argv0"), exe)

    def test_bare_name_takes_the_current_folder_as_install_folder(self):
        self.install(self.path("bin"), ["9.0.0"])
        here = self.install(self.path("here"), ["1.0.0"], program=None)
        run = self.launch(self.path("bin"), cmdline="launcher", cwd=here,
                          app=winpath(self.path("bin", "launcher.exe")))
        self.assertEqual(run.exit, 0)
        self.assertEqual(self.started_module(), winpath(self.path("here", "1.0.0", "Tavrino.exe")))

    def test_bare_name_in_a_folder_without_versions_cannot_start(self):
        self.install(self.path("bin"), ["9.0.0"])
        os.makedirs(self.path("empty"))
        run = self.launch(self.path("bin"), cmdline="launcher", cwd=self.path("empty"),
                          app=winpath(self.path("bin", "launcher.exe")))
        self.assertEqual(run.exit, 1)
        self.assertEqual(run.lines(), ["Could not start."])

    def test_unstartable_version_folders_fall_through_to_an_extension_candidate(self):
        folder = self.install(self.path("app"), [])
        os.makedirs(self.path("app", "4.0.0", "Tavrino.exe"))  # a folder where the file should be
        os.makedirs(self.path("app", "3.0.0"))
        with open(self.path("app", "3.0.0", "Tavrino.exe"), "w") as f:  # not a program
            f.write("not a program\r\n")
        self.copy_app(self.path("app", "2.0.0", "Tavrino.exe.exe"))
        run = self.launch(folder)
        self.assertEqual(run.exit, 0, run.stderr)
        lines = run.lines()
        self.assertEqual(len(lines), 2, lines)
        self.assertIn(winpath(self.path("app", "4.0.0", "Tavrino.exe")), lines[0])
        self.assertIn(winpath(self.path("app", "3.0.0", "Tavrino.exe")), lines[1])
        self.assertEqual(self.started_module(), winpath(self.path("app", "2.0.0", "Tavrino.exe.exe")))

    def plant_batch(self, folder, text):
        """Tavrino.exe.bat in folder (made), which the search finds for Tavrino.exe."""
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "Tavrino.exe.bat"), "w", newline="\r\n") as f:
            f.write("@echo off\n" + text + "\n")

    def test_a_batch_file_in_an_install_folder_named_with_an_ampersand_runs_as_one_command(self):
        # Read again by cmd.exe, an unquoted Z:\...\app&inj\2.0.0\Tavrino.exe
        # would be two commands, the second inj\2.0.0\Tavrino.exe from the
        # working folder 2.0.0: a batch file planted there says it ran.
        # Only the ampersand may call for quotes here.
        folder = self.install(os.path.join(self.plain_folder(), "app&inj"), ["1.0.0"])
        version = os.path.join(folder, "2.0.0")
        self.plant_batch(version, "echo ran>ran.txt")
        self.plant_batch(os.path.join(version, "inj", "2.0.0"), "echo injected>injected.txt")
        run = self.launch(folder)
        self.assertEqual(run.exit, 0, run.stderr)
        self.assertEqual(run.lines(), [])
        ran, injected = os.path.join(version, "ran.txt"), os.path.join(version, "injected.txt")
        deadline = time.monotonic() + 30
        while not (os.path.exists(ran) or os.path.exists(injected)) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.settle()
        self.assertFalse(os.path.exists(injected), "a second command ran")
        self.assertTrue(os.path.exists(ran), "the batch file did not run")
        self.assertEqual(read_records(self.record), [], "1.0.0 is never tried")

    def test_a_batch_file_whose_path_holds_a_percent_sign_is_refused_and_the_next_version_starts(self):
        folder = self.install(self.path("100%PATH%"), ["1.0.0"])
        version = self.path("100%PATH%", "2.0.0")
        self.plant_batch(version, "echo ran>ran.txt")
        run = self.launch(folder)
        self.assertEqual(run.exit, 0, run.stderr)
        lines = run.lines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn(winpath(os.path.join(version, "Tavrino.exe.bat")), lines[0])
        self.assertIn("batch file", lines[0])
        self.assertEqual(self.started_module(), winpath(self.path("100%PATH%", "1.0.0", "Tavrino.exe")))
        self.settle()
        self.assertFalse(os.path.exists(os.path.join(version, "ran.txt")), "the batch file ran")


if __name__ == "__main__":
    unittest.main()
