#!/usr/bin/python3
"""corvane-htk-to-kaldi: an HTK corpus with phones of three states becomes a
feature archive and alignments from which corvane-kaldi-rows gives plessik's
rows of the same corpus byte for byte; frames that no segment or two hold
get the index of the rule; a list of relative paths is read from another
folder; every failure is one line, leaves the earlier outputs as they were,
and exits 1 (2 for usage errors)."""

import os
import subprocess
import sys
import unittest
import warnings

import numpy as np

import corvane
from support import ScratchTest, htk_bytes, program, run

sys.path.insert(0, os.environ.get("KALDI_REFERENCE_DIR", ""))
import kaldi_reference  # noqa: E402

PERIOD = 100000
SHIFT = 50000
PHONES = "sil ax_3 b t_3\nk\n"
# The first index of each phone's states: sil 0, ax 1-3, b 4, t 5-7, k 8.
NAMES = ["sil", "ax", "b", "t", "k"]


class HtkToKaldiTest(ScratchTest):
    def setUp(self):
        super().setUp()
        # The reference reader leaves its files to the garbage collector.
        warnings.filterwarnings("ignore", category=ResourceWarning)
        self.tool = program("corvane-htk-to-kaldi")
        self.write("corpus/phones.list", PHONES)

    def utterance(self, name, frames, segments, rng):
        """An utterance of `frames` frames of 3 values (big-endian, as HTK
        writes them) and the label file of `segments` (start, end, phone) in
        frame units, as label times shifted by SHIFT."""
        self.write("corpus/mfc/%s.mfc" % name, htk_bytes(rng.normal(size=(frames, 3)), PERIOD, big_endian=True))
        lines = ["%d %d %s" % (s * PERIOD + SHIFT, e * PERIOD + SHIFT, p) for s, e, p in segments]
        return self.write("corpus/lab/%s.lab" % name, "\n".join(lines) + "\n")

    def convert(self, *args, cwd=None):
        return run([self.tool, *args], cwd or self.dir, check=False)

    def test_kaldi_rows_of_the_output_are_plessiks_rows(self):
        rng = np.random.default_rng(4)
        labels = []
        for u in range(4):
            frames = int(rng.integers(12, 40))
            cuts = np.sort(rng.choice(np.arange(1, frames), size=4, replace=False))
            bounds = [0, *cuts, frames + 2]  # the last segment ends past the frames
            segments = [(a, b, NAMES[int(rng.integers(0, 5))]) for a, b in zip(bounds, bounds[1:])]
            labels.append(self.utterance("utt%d" % u, frames, segments, rng))
        self.write("corpus/list", "".join(path + "\n" for path in labels))
        r = self.convert("corpus/list", "corpus/mfc", "corpus/phones.list", str(SHIFT), "out")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Wrote 4 utterances", r.stdout)
        run([program("plessik"), "corpus/list", "corpus/mfc", "plessik.data", "corpus/phones.list", "c", "0", "1",
             str(SHIFT)], self.dir)
        run([program("corvane-kaldi-rows"), "scp:out/feats.scp", "out/ali.txt", "kaldi.data"], self.dir)
        with open(self.path("plessik.data"), "rb") as a, open(self.path("kaldi.data"), "rb") as b:
            plessik_rows = a.read()
            self.assertEqual(plessik_rows, b.read())
        # Every class of the three-state numbering occurs.
        classes = {int(line.rsplit(b",", 1)[1]) for line in plessik_rows.splitlines()}
        self.assertTrue({2, 3, 4} <= classes, classes)
        # The archive and its scp file hold the frames under the utterance ids.
        archive = kaldi_reference.read_archive(self.path("out/feats.ark"))
        indexed = kaldi_reference.read_scp(self.path("out/feats.scp"))
        self.assertEqual([k for k, _, _ in archive], ["utt0", "utt1", "utt2", "utt3"])
        for (key, matrix, _), (_, via_scp, _) in zip(archive, indexed):
            frames = corvane.read_htk(self.path("corpus/mfc/%s.mfc" % key), big_endian=True).frames
            self.assertTrue(np.array_equal(matrix, frames), key)
            self.assertTrue(np.array_equal(via_scp, frames), key)

    def test_frames_that_no_segment_or_two_hold(self):
        rng = np.random.default_rng(1)
        # Frames 2-3 sil; 3-4 ax (3 overlaps: the first segment keeps it; 4 is
        # ax's last state); 8 sil. Frames 0-1 take frame 2's index, 5 frame
        # 4's, 6 (as far from 4 as from 8) the earlier one's, 7 and 9 frame 8's.
        label = self.utterance("gap", 10, [(2, 4, "sil"), (3, 5, "ax"), (8, 9, "sil")], rng)
        self.write("list", label + "\n")
        r = self.convert("list", "corpus/mfc", "corpus/phones.list", str(SHIFT), "out")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path("out/ali.txt")) as f:
            self.assertEqual(f.read(), "gap 0 0 0 0 3 3 3 0 0 0\n")

    def test_a_relative_list_is_read_from_another_folder(self):
        rng = np.random.default_rng(2)
        self.utterance("u1", 5, [(0, 5, "b")], rng)
        self.write("corpus/list", "lab/u1.lab\n")
        os.makedirs(self.path("elsewhere"))
        r = self.convert("../corpus/list", "../corpus/mfc", "../corpus/phones.list", str(SHIFT), "out",
                         cwd=self.path("elsewhere"))
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path("elsewhere/out/ali.txt")) as f:
            self.assertEqual(f.read(), "u1 4 4 4 4 4\n")
        with open(self.path("elsewhere/out/feats.scp")) as f:
            self.assertTrue(f.read().startswith("u1 " + self.path("elsewhere/out/feats.ark") + ":"))

    def test_failures_are_one_line_and_leave_the_outputs_as_they_were(self):
        rng = np.random.default_rng(3)
        self.utterance("u1", 4, [(0, 2, "sil"), (2, 4, "k")], rng)
        self.utterance("u2", 4, [(0, 2, "sil"), (2, 4, "zz")], rng)
        self.write("corpus/lab/u3.lab", "0 100000\n")
        self.write("corpus/mfc/u3.mfc", htk_bytes(np.zeros((4, 3)), PERIOD, big_endian=True))
        self.write("corpus/lab/u4.lab", "0 100000 sil\n")
        self.write("corpus/little/u1.mfc", htk_bytes(np.zeros((4, 3)), PERIOD))
        self.write("corpus/two.list", "sil b_2\n")
        lab = self.path("corpus/lab/")
        for name, lines in {"good": "u1", "unknown": "u1 u2", "short": "u3", "noparams": "u4", "twice": "u1 u1.lab",
                            "missing": "u1 nothere", "empty": ""}.items():
            self.write("lists/" + name, "".join(lab + line + ("" if "." in line else ".lab") + "\n"
                                                for line in lines.split()))
        mfc, phones = "corpus/mfc", "corpus/phones.list"
        cases = [
            ((), 2, "expected 5 arguments (LIST PARAMDIR PHONES SHIFT OUTDIR), got 0"),
            (("out/feats.scp", mfc, phones, "0", "out"), 2, "out/feats.scp would replace the list out/feats.scp"),
            (("--bogus", "lists/good", mfc, phones, "0", "out"), 2, "option --bogus not recognized"),
            (("lists/good", mfc, phones, "half", "out"), 2, "SHIFT half is not a whole number (100 ns units)"),
            (("lists/none", mfc, phones, "0", "out"), 1, "Cannot open the list lists/none: No such file or directory"),
            (("lists/empty", mfc, phones, "0", "out"), 1, "The list lists/empty names no file"),
            (("lists/good", mfc, "corpus/two.list", "0", "out"), 1,
             "Phone list corpus/two.list: entry 2 (b_2) has 2 states; only phones of 1 or 3 states are numbered"),
            (("lists/unknown", mfc, phones, str(SHIFT), "out"), 1,
             "Label file %su2.lab, line 2: the phone zz is not in the phone list" % lab),
            (("lists/short", mfc, phones, "0", "out"), 1, 'Label file %su3.lab, line 1: not "start end name"' % lab),
            (("lists/noparams", mfc, phones, "0", "out"), 1,
             "Cannot open the parameter file corpus/mfc/u4.mfc: No such file or directory"),
            (("lists/twice", mfc, phones, "0", "out"), 1, "List lists/twice names the utterance u1 twice, at lines 1 "
                                                         "and 2"),
            (("lists/missing", mfc, phones, "0", "out"), 1,
             "List lists/missing, line 2: there is no label file %snothere.lab" % lab),
            (("lists/good", "corpus/little", phones, str(SHIFT), "out"), 1,
             "Parameter file corpus/little/u1.mfc has a sample period of -1601830656, which is not above 0 (it reads "
             "as a valid header in the other byte order: try --little-endian)"),
        ]
        self.write("out/feats.scp", "kept")
        for args, status, message in cases:
            with self.subTest(args=args):
                r = self.convert(*args)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(r.stderr.splitlines()[0], "corvane-htk-to-kaldi: " + message)
                self.assertEqual(len(r.stderr.splitlines()), 1 if status == 1 else 2, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertEqual(sorted(os.listdir(self.path("out"))), ["feats.scp"])
                with open(self.path("out/feats.scp")) as f:
                    self.assertEqual(f.read(), "kept")
        # The files in little-endian order read with the option.
        r = self.convert("--little-endian", "lists/good", "corpus/little", phones, str(SHIFT), "out")
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_help_and_version(self):
        r = self.convert("--help")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertTrue(r.stdout.startswith("Usage: corvane-htk-to-kaldi [options] LIST PARAMDIR PHONES SHIFT OUTDIR\n"))
        version = run([program("corvane-apply"), "--version"], self.dir).stdout.split()[1]
        self.assertEqual(self.convert("--version").stdout, "corvane-htk-to-kaldi %s\n" % version)
        # Text that cannot be written fails the run, in one line.
        with open("/dev/full", "w") as full:
            r = subprocess.run([self.tool, "--help"], stdout=full, stderr=subprocess.PIPE, text=True)
        self.assertEqual((r.returncode, r.stderr),
                         (1, "corvane-htk-to-kaldi: cannot write standard output: No space left on device\n"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
