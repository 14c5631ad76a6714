"""Runs scripts/check-layers over small module trees built here with the C++ compiler."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECKER = os.path.join(ROOT, "scripts", "check-layers")
CXX = os.environ.get("CXX") or shutil.which("c++") or "g++"

# Three modules, bottom to top; each case below plants one change.
BASE = {
    "lib/low/CMakeLists.txt": "# Layer 1: the bottom.\nombrix_module()\n",
    "lib/low/low.h": "int low_fn();\n",
    "lib/low/low.cc": '#include "low.h"\nint low_fn() { return 1; }\n',
    "lib/mid/CMakeLists.txt": "# Layer 2: the middle,\n# over two lines.\nombrix_module(DEPS lib_low)\n",
    "lib/mid/mid.h": "int mid_fn();\n",
    "lib/mid/mid.cc": '#include "low.h"\n#include "mid.h"\nint mid_fn() { return low_fn(); }\n',
    "lib/top/CMakeLists.txt": "# Layer 3: the top.\n\n# (not the opening)\n"
                              "ombrix_module(DEPS lib_mid SYSTEM_DEPS ZLIB::ZLIB)\n",
    "lib/top/top.cc": '#include "mid.h"\nint top_fn() { return mid_fn(); }\n',
}

UPWARD_CALL = {"lib/low/low.cc": "int mid_fn();\nint low_fn() { return mid_fn(); }\n"}
GROUP = {"CMakeLists.txt": "ombrix_module_group(core MODULES lib_low lib_mid)\n",
         "lib/low/CMakeLists.txt": "ombrix_module(DEPS lib_mid)\n"}

# A module of each other root: the lib module below calls it with DEPS that allow it.
APP = {"apps/app/CMakeLists.txt": "ombrix_module()\n", "apps/app/app.h": "int app_fn();\n",
       "apps/app/app.cc": '#include "app.h"\nint app_fn() { return 2; }\n'}
PEER = {"peers/peer/CMakeLists.txt": "ombrix_module()\n", "peers/peer/peer.h": "int peer_fn();\n",
        "peers/peer/peer.cc": '#include "peer.h"\nint peer_fn() { return 3; }\n'}


def calling(folder, name, header, fn):
    """A module at folder whose DEPS name the module it calls through header."""
    return {folder + "/CMakeLists.txt": "ombrix_module(DEPS %s)\n" % name,
            folder + "/user.cc": '#include "%s"\nint user_fn() { return %s(); }\n' % (header, fn)}


CASES = [
    # name, changes, exit code, texts the output must hold
    ("clean tree", {}, 0, ["3 modules keep to their DEPS"]),
    ("use through the DEPS closure",
     {"lib/top/top.cc": '#include "low.h"\n#include "mid.h"\n'
                        "int top_fn() { return mid_fn() + low_fn(); }\n"}, 0, []),
    ("planted upward call", UPWARD_CALL, 1,
     ["lib/low/low.cc: mid_fn(): lib_low uses lib_mid, which its DEPS do not reach",
      "lib/low/low.cc: mid_fn(): lib_low uses lib_mid, closing a cycle among lib_low lib_mid"]),
    ("planted upward include",
     {"lib/low/low.cc": '#include "mid.h"\nint low_fn() { return 1; }\n'}, 1,
     ['lib/low/low.cc: #include "mid.h": lib_low uses lib_mid']),
    ("upward include from a header",
     {"lib/low/low.h": '#include "top.h"\nint low_fn();\n', "lib/top/top.h": "\n"}, 1,
     ['lib/low/low.h: #include "top.h": lib_low uses lib_top']),
    ("DEPS names an unused module",
     {"lib/top/CMakeLists.txt": "ombrix_module(DEPS lib_mid lib_low)\n"}, 1,
     ["lib/top/CMakeLists.txt: lib_low: lib_top names lib_low in DEPS but uses nothing of it"]),
    ("declared cycle inside the group", dict(GROUP, **UPWARD_CALL), 0, []),
    ("declared cycle without the group", {**UPWARD_CALL, **{k: v for k, v in GROUP.items()
                                                           if k != "CMakeLists.txt"}}, 1,
     ["lib/low/low.cc: mid_fn(): lib_low uses lib_mid, closing a cycle among lib_low lib_mid"]),
    ("group member in no cycle",
     {"CMakeLists.txt": "ombrix_module_group(core MODULES lib_low lib_mid lib_top)\n",
      "lib/low/CMakeLists.txt": "ombrix_module(DEPS lib_mid)\n", **UPWARD_CALL}, 1,
     ["CMakeLists.txt: lib_top: lib_top is in group core but in no cycle with its other members"]),
    ("upward include by a relative path",
     {"lib/low/low.cc": '#include "../top/top.h"\nint low_fn() { return 1; }\n',
      "lib/top/top.h": "\n"}, 1,
     ['lib/low/low.cc: #include "../top/top.h": lib_low uses lib_top']),
    ("nested module calling its parent",
     {"lib/mid/inner/CMakeLists.txt": "ombrix_module(DEPS lib_low)\n",
      "lib/mid/inner/inner.cc": "int mid_fn();\nint inner_fn() { return mid_fn(); }\n"}, 1,
     ["lib/mid/inner/inner.cc: mid_fn(): lib_mid_inner uses lib_mid"]),
    ("lib module depending on an apps module", {**APP, **calling("lib/user", "apps_app",
                                                                 "app.h", "app_fn")}, 1,
     ["lib/user/CMakeLists.txt: apps_app: lib_user names apps_app in DEPS: lib/ may not depend "
      "on apps/ or peers/"]),
    ("lib module depending on a peers module", {**PEER, **calling("lib/user", "peers_peer",
                                                                  "peer.h", "peer_fn")}, 1,
     ["lib_user names peers_peer in DEPS: lib/ may not depend on apps/ or peers/"]),
    ("platform module depending on an apps module",
     {**APP, **calling("platform/user", "apps_app", "app.h", "app_fn")}, 1,
     ["platform_user names apps_app in DEPS: platform/ may not depend on apps/"]),
    ("platform module on lib, apps module on peers",
     {**PEER, **calling("platform/user", "lib_low", "low.h", "low_fn"),
      **calling("apps/user", "peers_peer", "peer.h", "peer_fn")}, 0, []),
]


def with_openings(files):
    """The files, each module's CMakeLists.txt given an opening comment where it has none (its
    layer number is mended by the checker's --write-readme)."""
    return {path: ("# Layer 1: a fixture module.\n" + text
                   if path.endswith("/CMakeLists.txt") and not text.startswith("#") else text)
            for path, text in files.items()}


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


def build_objects(src, build):
    """Compiles each module's sources where CMake with Ninja puts their objects."""
    for folder, _, files in os.walk(src):
        rel = os.path.relpath(folder, src)
        if "CMakeLists.txt" not in files or rel == ".":
            continue
        target = rel.replace(os.sep, "_")
        out = os.path.join(build, rel, "CMakeFiles", target + ".dir")
        os.makedirs(out, exist_ok=True)
        includes = ["-I" + os.path.join(src, d) for d in ("lib/low", "lib/mid", "lib/top", "apps/app",
                                                          "peers/peer")]
        for f in files:
            if f.endswith(".cc"):
                subprocess.run([CXX, "-c", "-o", os.path.join(out, f + ".o"),
                                os.path.join(folder, f)] + includes, check=True)


def run_checker(src, build):
    return subprocess.run([sys.executable, CHECKER, src, build], capture_output=True,
                          text=True)


class CheckLayersTest(unittest.TestCase):
    def test_cases(self):
        for name, changes, code, texts in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                src, build = os.path.join(tmp, "src"), os.path.join(tmp, "build")
                write_tree(src, with_openings({**BASE, **changes}))
                build_objects(src, build)
                subprocess.run([sys.executable, CHECKER, src, build, "--write-readme"],
                               capture_output=True)
                result = run_checker(src, build)
                self.assertEqual(result.returncode, code, result.stdout + result.stderr)
                for text in texts:
                    self.assertIn(text, result.stdout)

    def test_unbuilt_tree_is_an_error_not_a_pass(self):
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "src")
            write_tree(src, BASE)
            result = run_checker(src, os.path.join(tmp, "build"))
            self.assertEqual(result.returncode, 2)
            self.assertIn("build first", result.stdout)

    def test_objects_of_removed_sources_are_ignored(self):
        with tempfile.TemporaryDirectory() as tmp:
            src, build = os.path.join(tmp, "src"), os.path.join(tmp, "build")
            write_tree(src, {**BASE, **UPWARD_CALL})
            build_objects(src, build)
            write_tree(src, {"lib/low/lowFn.cc": 'int low_fn() { return 1; }\n'})
            os.remove(os.path.join(src, "lib/low/low.cc"))
            build_objects(src, build)
            result = run_checker(src, build)
            self.assertEqual(result.returncode, 0, result.stdout)

    def test_readme_layers_table_follows_the_deps(self):
        stale = "x\n<!-- layers -->\n| layer | modules |\n|---|---|\n| 1 | `lib/low` |\n" \
                "<!-- /layers -->\ny\n"
        with tempfile.TemporaryDirectory() as tmp:
            src, build = os.path.join(tmp, "src"), os.path.join(tmp, "build")
            write_tree(src, {**BASE, "README.md": stale})
            build_objects(src, build)
            result = run_checker(src, build)
            self.assertEqual(result.returncode, 1, result.stdout)
            self.assertIn("README.md: #layers: the modules table differs", result.stdout)
            subprocess.run([sys.executable, CHECKER, src, build, "--write-readme"], check=True)
            with open(os.path.join(src, "README.md"), encoding="utf-8") as f:
                text = f.read()
            self.assertIn("| 1 | `lib/low` | the bottom. |\n"
                          "| 2 | `lib/mid` | the middle, over two lines. |\n"
                          "| 3 | `lib/top` | the top. |", text)
            self.assertTrue(text.startswith("x\n") and text.endswith("y\n"))
            self.assertEqual(run_checker(src, build).returncode, 0)

    def test_each_module_opens_with_its_layer_and_purpose(self):
        cases = [
            # name, lib/mid's CMakeLists.txt, the message
            ("no opening comment", "ombrix_module(DEPS lib_low)\n",
             'lib/mid/CMakeLists.txt: #opening: lib_mid does not open with "# Layer 2: what '
             'the module is for"'),
            ("a comment without the layer", "# The middle.\nombrix_module(DEPS lib_low)\n",
             'lib_mid does not open with "# Layer 2'),
            ("the wrong layer", "# Layer 3: the middle.\nombrix_module(DEPS lib_low)\n",
             "lib/mid/CMakeLists.txt: #opening: lib_mid says layer 3, but its DEPS put it on "
             "layer 2"),
        ]
        for name, cmake, message in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                src, build = os.path.join(tmp, "src"), os.path.join(tmp, "build")
                write_tree(src, {**BASE, "lib/mid/CMakeLists.txt": cmake})
                build_objects(src, build)
                result = run_checker(src, build)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(message, result.stdout)
        with tempfile.TemporaryDirectory() as tmp:
            src, build = os.path.join(tmp, "src"), os.path.join(tmp, "build")
            write_tree(src, {**BASE, "lib/mid/CMakeLists.txt": cases[2][1]})
            build_objects(src, build)
            subprocess.run([sys.executable, CHECKER, src, build, "--write-readme"],
                           capture_output=True)
            with open(os.path.join(src, "lib/mid/CMakeLists.txt"), encoding="utf-8") as f:
                self.assertEqual(f.read(), "# Layer 2: the middle.\nombrix_module(DEPS lib_low)\n")
            self.assertEqual(run_checker(src, build).returncode, 0)


if __name__ == "__main__":
    unittest.main()
