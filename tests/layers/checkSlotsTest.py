"""Runs scripts/check-slots over small trees written here."""

import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECKER = os.path.join(ROOT, "scripts", "check-slots")

CASES = [
    # name, file, text, lines reported
    ("this alone", "apps/lib/m/a.cc", "s.connect([this] { f(); });\n", [1]),
    ("this among others, lambda on the next line", "apps/lib/m/a.cc",
     "x;\np->s.connect(\n    [id, this] { f(id); });\n", [2]),
    ("default capture naming this", "apps/lib/m/a.h", "s.connect([=] { this->f(); });\n", [1]),
    ("default capture with this", "apps/lib/m/a.cc", "s.connect([&, this] { f(); });\n", [1]),
    ("tracked", "apps/lib/m/a.cc",
     "s.connect(sigc::track_obj([this] { f(); }, *this));\n", []),
    ("no this", "apps/lib/m/a.cc", "s.connect([x] { f(x); });\ns.connect([=] { g(); });\n", []),
    ("test code is skipped", "apps/lib/m/tests/t.cc", "s.connect([this] { f(); });\n", []),
    ("outside apps/lib", "lib/m/a.cc", "s.connect([this] { f(); });\n", []),
]


class CheckSlotsTest(unittest.TestCase):
    def test_cases(self):
        for name, path, text, lines in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full))
                with open(full, "w") as f:
                    f.write(text)
                run = subprocess.run([sys.executable, CHECKER, root], capture_output=True,
                                     text=True)
                self.assertEqual(1 if lines else 0, run.returncode, run.stdout)
                self.assertEqual(["%s:%d: slot captures this without sigc::track_obj" % (path, n)
                                  for n in lines], run.stdout.splitlines())


if __name__ == "__main__":
    unittest.main()
