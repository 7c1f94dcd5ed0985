"""The real launcher.exe on real install folders under Wine."""

import os
import unittest

from harness import WineTestCase, first, quote, read_records, winpath


class LauncherTest(WineTestCase):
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
        self.assertEqual(first(record, "command_line"), exe)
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


if __name__ == "__main__":
    unittest.main()
