#!/usr/bin/env python3
"""The command-line host on a terminal: the progress bar of `vusk extract`
and bash completion, as a user meets them.

  terminal_test.py --bin DIR --completion FILE

DIR holds vusk, vusk-pack, vusk.wcx and fake-module.wcx. Standard library
only, plus bash.
"""

import argparse
import os
import pathlib
import pty
import re
import select
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

kArgs = None
kBar = re.compile(rb"\r\[[#.]{30}\] (\d+)%  ([^\r\n]*?) *(?=\r|$)")


def RunOnTerminal(argv, interrupt_after_bar=False, timeout=30):
    """Runs argv with stderr (and stdout) on a new terminal; returns the
    bytes the terminal got, the exit status and the seconds it ran."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.execv(argv[0], argv)
        finally:
            os._exit(127)
    out = b""
    start = time.monotonic()
    sent = False
    while time.monotonic() - start < timeout:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
        if interrupt_after_bar and not sent and kBar.search(out):
            os.kill(pid, signal.SIGINT)
            sent = True
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return out, status, time.monotonic() - start


class Progress(unittest.TestCase):
    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="vusk-terminal-"))
        self.vusk = str(kArgs.bin / "vusk")
        self.fake = str(kArgs.bin / "fake-module.wcx")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def FakePackage(self, *lines):
        path = self.dir / "fake.txt"
        path.write_text("".join(line + "\n" for line in lines))
        return str(path)

    def test_moves_within_an_entry_at_most_ten_times_a_second(self):
        pkg = self.FakePackage("one.bin\tslow", "two.bin\tslow")
        out, status, seconds = RunOnTerminal(
            [self.vusk, "--module", self.fake, "extract", "-C",
             str(self.dir / "out"), pkg])
        self.assertEqual(status, 0, out)
        draws = kBar.findall(out)
        percents = [int(p) for p, _ in draws]
        # Each entry is half the total: a draw strictly inside the first
        # half shows progress within an entry.
        self.assertTrue(any(0 < p < 50 for p in percents), out)
        self.assertTrue(any(50 < p < 100 for p in percents), out)
        self.assertEqual(percents, sorted(percents), out)
        self.assertLessEqual(len(draws), seconds * 10 + 3, out)
        self.assertEqual(draws[-1], (b"100", b"2.0 MiB of 2.0 MiB"))
        self.assertTrue(out.endswith(b"\r\n"), out)

    def test_unit_fits_the_size(self):
        cases = [(b"x" * 70000, b"68.4 KiB of 68.4 KiB"),
                 (b"hello", b"5 bytes of 5 bytes")]
        for data, want in cases:
            src = self.dir / "src"
            src.mkdir()
            (src / "file.bin").write_bytes(data)
            pkg = str(self.dir / "p.vusk")
            subprocess.run([str(kArgs.bin / "vusk-pack"), pkg, str(src)],
                           check=True)
            out, status, _ = RunOnTerminal(
                [self.vusk, "extract", "-C", str(self.dir / "out"), pkg,
                 "file.bin"])
            self.assertEqual(status, 0, out)
            self.assertEqual(kBar.findall(out)[-1][1], want)
            self.assertTrue(out.endswith(b"\r\n"), out)
            shutil.rmtree(src)
            shutil.rmtree(self.dir / "out")

    def test_line_ends_on_interrupt(self):
        pkg = self.FakePackage("one.bin\tslow", "two.bin\tslow")
        out, status, _ = RunOnTerminal(
            [self.vusk, "--module", self.fake, "extract", "-C",
             str(self.dir / "out"), pkg], interrupt_after_bar=True)
        # Ended by the signal, or by exit status 128 + its number.
        self.assertTrue(
            (os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGINT)
            or (os.WIFEXITED(status) and os.WEXITSTATUS(status) == 130),
            (status, out))
        self.assertIsNotNone(kBar.search(out), out)
        self.assertTrue(out.endswith(b"\r\n"), out)

    def test_error_lines_start_a_line_of_their_own(self):
        pkg = self.FakePackage("one.bin\tslow", "bad.bin\tfail", "three.bin")
        out, status, _ = RunOnTerminal(
            [self.vusk, "--module", self.fake, "extract", "-C",
             str(self.dir / "out"), pkg])
        self.assertEqual(os.WEXITSTATUS(status), 1, out)
        self.assertIn(b"\r\nvusk: " + pkg.encode() + b": bad.bin: ", out)
        self.assertIn(b"\r\nvusk: " + pkg.encode() +
                      b": 1 of 3 entries failed\r\n", out)


class Completion(unittest.TestCase):
    """Drives the completion function as bash calls it on Tab, with and
    without the bash-completion package's helpers."""

    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="vusk-complete-"))
        src = self.dir / "src"
        (src / "My Docs").mkdir(parents=True)
        (src / "My Docs" / "file.txt").write_text("x")
        (src / "Quote's.txt").write_text("q")
        (self.dir / "Pack One.vusk").write_bytes(b"")
        (self.dir / "other.txt").write_text("")
        (self.dir / "folder").mkdir()
        subprocess.run([str(kArgs.bin / "vusk-pack"),
                        str(self.dir / "Pack One.vusk"), str(src)], check=True)
        # The module's defaults: the script entry is listed too.
        shutil.rmtree(src)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def Complete(self, line, helpers):
        """COMPREPLY for the command line `line`, the cursor at its end.
        Words are split at blanks not escaped by a backslash and kept as
        typed, quotes and backslashes included, as bash hands them over."""
        words = re.findall(r"(?:\\.|[^ ])+", line)
        if line.endswith(" "):
            words.append("")
        prelude = ""
        if helpers:
            prelude = ("[ -f /usr/share/bash-completion/bash_completion ] || "
                       "exit 77\n. /usr/share/bash-completion/bash_completion\n")
        assign = " ".join(shlex.quote(w) for w in words)
        script = prelude + f"""
. {shlex.quote(str(kArgs.completion))}
cd {shlex.quote(str(self.dir))}
PATH={shlex.quote(str(kArgs.bin))}:$PATH
COMP_LINE={shlex.quote(line)}
COMP_POINT=${{#COMP_LINE}}
COMP_WORDS=({assign})
COMP_CWORD=$(( ${{#COMP_WORDS[@]}} - 1 ))
_vusk vusk "${{COMP_WORDS[COMP_CWORD]}}" "${{COMP_WORDS[COMP_CWORD-1]}}"
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
        r = subprocess.run(["bash", "--norc", "--noprofile", "-c", script],
                           capture_output=True, text=True)
        if r.returncode == 77:
            self.skipTest("the bash-completion package is not installed")
        self.assertEqual(r.returncode, 0, r.stderr)
        return sorted(r.stdout.splitlines())

    def test_entry_names_are_quoted_for_the_shell(self):
        for helpers in (False, True):
            with self.subTest(helpers=helpers):
                got = self.Complete("vusk extract Pack\\ One.vusk ", helpers)
                self.assertEqual(got, sorted([
                    "My\\ Docs/file.txt",
                    "Quote\\'s.txt",
                    "System/\\!\\ make\\ VUSK.bat",
                ]))
                self.assertEqual(
                    self.Complete("vusk list Pack\\ One.vusk My", helpers),
                    ["My\\ Docs/file.txt"])

    def test_the_package_completes_with_or_without_helpers(self):
        for helpers in (False, True):
            with self.subTest(helpers=helpers):
                got = self.Complete("vusk list ", helpers)
                self.assertIn("Pack One.vusk", got)
                self.assertIn("folder", [g.rstrip("/") for g in got])
                self.assertNotIn("other.txt", got)
                self.assertEqual(self.Complete("vusk test P", helpers),
                                 ["Pack One.vusk"])
                self.assertIn("--stop-on-error",
                              self.Complete("vusk extract --s", helpers))
                self.assertEqual(self.Complete("vusk mount P", helpers),
                                 ["Pack One.vusk"])
                self.assertEqual(self.Complete("vusk open P", helpers),
                                 ["Pack One.vusk"])
                self.assertEqual(self.Complete("vusk o", helpers), ["open"])
                self.assertIn("--here",
                              self.Complete("vusk extract --h", helpers))
                self.assertEqual(
                    self.Complete("vusk register-doublecmd --r", helpers),
                    ["--remove"])


def main():
    global kArgs
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", type=pathlib.Path, required=True)
    parser.add_argument("--completion", type=pathlib.Path, required=True)
    kArgs, rest = parser.parse_known_args()
    kArgs.bin = kArgs.bin.resolve()
    kArgs.completion = kArgs.completion.resolve()
    unittest.main(argv=[parser.prog] + rest)


if __name__ == "__main__":
    main()
