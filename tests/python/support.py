"""What the tests of the Python package share: the programs they hold it
against (named by the environment ctest gives them), a scratch folder per
test, and the small inputs they write."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np


def program(name):
    """The path of a built program, from the environment variable of its name
    (CORVANE_APPLY for corvane-apply)."""
    variable = name.upper().replace("-", "_")
    path = os.environ.get(variable)
    if not path:
        raise unittest.SkipTest("%s is not set: run the tests through ctest" % variable)
    return path


def run(args, cwd, check=True, stdin=subprocess.DEVNULL):
    """Runs a program; with `check`, fails the test on a non-zero status and
    shows its standard error."""
    r = subprocess.run([str(a) for a in args], cwd=cwd, capture_output=True, text=True, stdin=stdin)
    if check and r.returncode != 0:
        raise AssertionError("%s exited %d: %s" % (" ".join(map(str, args)), r.returncode, r.stderr))
    return r


class ScratchTest(unittest.TestCase):
    """A test with a folder of its own, removed afterwards."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="corvane-python-")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, content):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb" if isinstance(content, bytes) else "w") as f:
            f.write(content)
        return path


def write_data(path, features, classes=None):
    """A data file in corvane's layout: the features with "%f", the 1-based
    class last."""
    with open(path, "w") as f:
        for k, row in enumerate(features):
            text = ",".join("%f" % v for v in row)
            f.write(text + (",%d\n" % classes[k] if classes is not None else "\n"))


def data_rows(path, labelled=True):
    """The features of a data file as the loader reads them (float32 of the
    text's double)."""
    values = np.loadtxt(path, delimiter=",", dtype=np.float64, ndmin=2)
    return (values[:, :-1] if labelled else values).astype(np.float32)


def output_rows(path):
    """The rows corvane-apply --out writes, as float32."""
    return np.loadtxt(path, delimiter=",", dtype=np.float32, ndmin=2)


def corpus(rng, rows, features, classes):
    """Features with some structure and classes that follow from them, so a
    few epochs give a network that is not at its start."""
    x = rng.normal(size=(rows, features)).astype(np.float32) * 2 + 1
    y = 1 + (x[:, 0] > 1).astype(int) + (x[:, 1] > 0).astype(int) * (classes - 2)
    return x, np.minimum(y, classes)


def htk_bytes(frames, period=100000, kind=6, big_endian=False):
    """A plain HTK parameter file of float frames."""
    order = ">" if big_endian else "<"
    frames = np.asarray(frames, dtype=np.float32)
    return (np.array([frames.shape[0], period], order + "i4").tobytes() +
            np.array([frames.shape[1] * 4, kind], order + "i2").tobytes() + frames.astype(order + "f4").tobytes())


def compressed_htk_bytes(packed, scale, offset, period=100000, kind=6 | 0o2000, checksum=False, big_endian=False):
    """A compressed (_C) HTK file: the scale and offset vectors, then the
    2-byte values; nSamples counts the vectors as four frames. With
    `checksum` (_K), two bytes end it."""
    order = ">" if big_endian else "<"
    packed = np.asarray(packed, dtype=np.int16)
    if checksum:
        kind |= 0o10000
    header = (np.array([packed.shape[0] + 4, period], order + "i4").tobytes() +
              np.array([packed.shape[1] * 2, kind], order + "i2").tobytes())
    return (header + np.asarray(scale, order + "f4").tobytes() + np.asarray(offset, order + "f4").tobytes() +
            packed.astype(order + "i2").tobytes() + (b"\x12\x34" if checksum else b""))


def echo_network(width, inputs=None):
    """A weights file of a network without hidden layers whose linear outputs
    are its inputs: corvane-apply then writes the windows it built."""
    inputs = width if inputs is None else inputs
    lines = ["%d" % inputs, "%d" % width, "%d" % width, "%d" % (inputs * width + 1), "2", "1", "2"]
    weights = np.eye(width, inputs, dtype=np.float32)
    lines.append(" ".join("%f" % v for v in weights.ravel()) + " 1.000000")
    lines.append(" ".join("0.000000" for _ in range(width)))
    return "\n".join(lines)


def python_environment():
    """The environment of a Python child process without the build tree's
    package on its path."""
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    return env


PYTHON = sys.executable
