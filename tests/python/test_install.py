#!/usr/bin/python3
"""cmake --install puts the package into Debian's layout
(PREFIX/lib/python3/dist-packages/corvane) and corvane-htk-to-kaldi into
PREFIX/bin: the package imports from there with numpy alone (torch is
imported by to_torch only), and the program finds the package of its own
prefix, which Debian's Python does not search for prefixes other than /usr
and /usr/local."""

import os
import subprocess
import unittest

from support import PYTHON, ScratchTest, python_environment, run


class InstallTest(ScratchTest):
    def test_installed_package_and_program(self):
        build = os.environ.get("CORVANE_BUILD_DIR")
        if not build:
            raise unittest.SkipTest("CORVANE_BUILD_DIR is not set: run the tests through ctest")
        prefix = self.path("prefix")
        run(["cmake", "--install", build, "--prefix", prefix], self.dir)
        packages = os.path.join(prefix, "lib", "python3", "dist-packages")
        self.assertTrue(os.path.isfile(os.path.join(packages, "corvane", "__init__.py")))
        self.assertFalse(os.path.exists(os.path.join(packages, "corvane", "_version.py.in")))
        # Imported with the installed package alone on the path; torch stays
        # out until to_torch.
        check = ("import sys; sys.path.insert(0, %r); import corvane; "
                 "assert corvane.__file__.startswith(%r), corvane.__file__; "
                 "assert 'torch' not in sys.modules; print(corvane.__version__)" % (packages, packages))
        r = subprocess.run([PYTHON, "-c", check], capture_output=True, text=True, env=python_environment())
        self.assertEqual(r.returncode, 0, r.stderr)
        version = r.stdout.strip()
        # The program, run from another folder, with no package on the path.
        tool = os.path.join(prefix, "bin", "corvane-htk-to-kaldi")
        r = subprocess.run([tool, "--version"], capture_output=True, text=True, env=python_environment(), cwd="/")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "corvane-htk-to-kaldi %s\n" % version, ""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
