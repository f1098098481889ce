#!/usr/bin/python3
"""The package's readers held against the programs that write and read the
same files: HTK parameter files in every form corvane-apply reads, and the
windows it builds from them, through a network whose outputs are its inputs;
the norms and normalised rows of corvane-norm; the class counts of corvane;
the class and sentence files of plessik. And the refusals of damaged files,
one line naming the file, as the programs refuse them."""

import unittest

import numpy as np

import corvane
from support import (ScratchTest, compressed_htk_bytes, corpus, data_rows, echo_network, htk_bytes, output_rows,
                     program, run, write_data)


class HtkAndWindowsTest(ScratchTest):
    """corvane-apply with a network that echoes its window writes the frames
    it read and the windows it built; the package must give the same bits."""

    def apply_echo(self, files, width, inputs=None, big_endian=False):
        self.write("echo.wts", echo_network(width, inputs))
        self.write("list", "\n".join(self.path(f) for f in files) + "\n")
        run([program("corvane-apply"), "--htk", "list", "--out", "o.csv", *(["--big-endian"] if big_endian else []),
             "echo.wts"], self.dir)
        return output_rows(self.path("o.csv"))

    def test_every_file_form_reads_as_corvane_apply_reads_it(self):
        rng = np.random.default_rng(3)
        frames = (rng.normal(size=(5, 3)) * 100).astype(np.float32)
        packed = rng.integers(-32768, 32767, size=(4, 3))
        scale = np.array([3.5, -120.25, 0.001], np.float32)
        offset = np.array([10.0, -7.5, 0.0], np.float32)
        def forms(big_endian):
            forms = {
                "plain.mfc": htk_bytes(frames, big_endian=big_endian),
                "compressed-checksum.mfc": compressed_htk_bytes(packed, scale, offset, checksum=True,
                                                                big_endian=big_endian),
            }
            if not big_endian:
                forms.update({
                    "checksum.mfc": htk_bytes(frames, kind=6 | 0o10000) + b"\x01\x02",
                    "compressed.mfc": compressed_htk_bytes(packed, scale, offset),
                    "user.plp": htk_bytes(frames[:1], kind=9),
                })
            return forms

        for big_endian in (False, True):
            names = [self.write(name, data) for name, data in forms(big_endian).items()]
            expected = self.apply_echo(names, 3, big_endian=big_endian)
            got = np.concatenate([corvane.read_htk(n, big_endian=big_endian).frames for n in names])
            with self.subTest(big_endian=big_endian):
                self.assertTrue(np.array_equal(got.view(np.uint32), expected.view(np.uint32)))
        params = corvane.read_htk(self.path("compressed-checksum.mfc"), big_endian=True)
        self.assertEqual((params.kind, params.sample_period, params.frames.shape), ("MFCC_C_K", 100000, (4, 3)))

    def test_windows_are_clamped_at_the_ends_of_each_file_and_sentence(self):
        rng = np.random.default_rng(5)
        lengths = [1, 2, 7]
        names = [self.write("u%d.mfc" % i, htk_bytes(rng.normal(size=(n, 2)))) for i, n in enumerate(lengths)]
        neighbors = 2
        width = (2 * neighbors + 1) * 2
        expected = self.apply_echo(names, width)
        got = np.concatenate([corvane.windows(corvane.read_htk(n).frames, neighbors) for n in names])
        self.assertTrue(np.array_equal(got, expected))
        # The same frames as one data file with a sentence per file (and an
        # empty one) give the same windows.
        rows = np.concatenate([corvane.read_htk(n).frames for n in names])
        write_data(self.path("all.data"), rows, np.ones(len(rows), int))
        self.write("all.sentences", "1\n0\n2\n7\n")
        run([program("corvane-apply"), "--sentences", "all.sentences", "--out", "d.csv", "echo.wts", "all.data"],
            self.dir)
        stored = data_rows(self.path("all.data"))
        sentences = corvane.read_sentences(self.path("all.sentences"), rows=len(rows))
        self.assertTrue(np.array_equal(corvane.windows(stored, neighbors, sentences), output_rows(self.path("d.csv"))))
        # Without sentences only the file's ends clamp.
        run([program("corvane-apply"), "--out", "f.csv", "echo.wts", "all.data"], self.dir)
        self.assertTrue(np.array_equal(corvane.windows(stored, neighbors), output_rows(self.path("f.csv"))))

    def test_damaged_parameter_files_are_refused(self):
        frames = np.ones((2, 3), np.float32)
        good = htk_bytes(frames)
        nan = frames.copy()
        nan[1, 2] = np.nan
        cases = [
            (good[:11], "is shorter than its 12-byte header"),
            (htk_bytes(np.ones((0, 3))), "holds no frames (nSamples 0)"),
            (htk_bytes(frames, period=0), "has a sample period of 0, which is not above 0"),
            (htk_bytes(frames, kind=0), "has parameter kind WAVEFORM (0): a sampled waveform"),
            (good[:8] + np.array([6, 6], "<i2").tobytes() + good[12:], "sample size of 6 bytes, which is not a "
                                                                       "positive multiple of 4"),
            (good[:-1], "is shorter than its header announces (2 frames of 12 bytes)"),
            (htk_bytes(frames, kind=6 | 0o10000), "(2 frames of 12 bytes and a 2-byte checksum)"),
            (compressed_htk_bytes(np.ones((1, 3)), [1, 0, 1], [0, 0, 0]), "compressed with a scale of 0"),
            (htk_bytes(nan), "frame 1 holds NaN (value 3), which is not a finite number"),
            (htk_bytes(frames, big_endian=True), "(it reads as a valid header in the other byte order: try "
                                                 "big_endian=True)"),
        ]
        for data, reason in cases:
            with self.subTest(reason=reason):
                path = self.write("bad.mfc", data)
                with self.assertRaises(corvane.FormatError) as refused:
                    corvane.read_htk(path)
                self.assertIn(reason, str(refused.exception))
                self.assertIn(path, str(refused.exception))
                self.assertNotIn("\n", str(refused.exception))


class RunFilesTest(ScratchTest):
    def test_norms_normalise_as_corvane_norm_stores_the_rows(self):
        rng = np.random.default_rng(9)
        x, y = corpus(rng, 50, 4, 3)
        x[:, 3] = 2.5  # a constant column: centred, not divided
        write_data(self.path("raw.data"), x, y)
        run([program("corvane-norm"), "--norms", "n.norms", "raw.data", "n.data"], self.dir)
        norms = corvane.read_norms(self.path("n.norms"))
        self.assertEqual(norms.features, 4)
        self.assertEqual(norms.deviations[3], 0)
        got = corvane.normalise(data_rows(self.path("raw.data")), norms)
        self.assertTrue(np.array_equal(got, data_rows(self.path("n.data"))))
        # Rounded as printf's "%f" rounds and the reader reads back, also
        # at ties and where the millionths pass a double's integers.
        values = np.array([0.5e-6, 1.5e-6, -2.5e-6, 0.1234565, 3e9, 1e10, -1.7e38, 3.4e38], np.float32)
        self.assertTrue(np.array_equal(corvane.round_to_stored(values),
                                       np.array([float("%f" % v) for v in values], np.float32)))

    def test_class_counts_names_and_sentences_of_the_programs(self):
        rng = np.random.default_rng(2)
        x, y = corpus(rng, 60, 2, 3)
        write_data(self.path("t.data"), x, y)
        run([program("corvane"), "t", "3", "1", "0.1", "0", "1", "0", "0"], self.dir)
        counts = corvane.read_class_frequencies(self.path("t.fre"))
        self.assertEqual(list(counts), list(np.bincount(y, minlength=4)[1:]))
        priors = corvane.read_log_priors(self.path("t.fre"))
        self.assertAlmostEqual(float(np.exp(priors.astype(np.float64)).sum()), 1.0, places=6)
        # plessik's class file and sentence file of a three-state phone.
        self.write("phones", "sil ax_3\n")
        self.write("a.lab", "0 2000000 sil\n2000000 5000000 ax\n")
        self.write("b.lab", "0 1000000 ax\n")
        for name, n in (("a", 50), ("b", 10)):
            self.write("p/%s.mfc" % name, htk_bytes(np.zeros((n, 2)), big_endian=True))
        self.write("list", "a.lab\nb.lab\n")
        run([program("plessik"), "--classes", "c.names", "--sentences", "c.sentences", "list", "p", "c.data",
             "phones", "c", "0", "1"], self.dir)
        self.assertEqual(corvane.read_class_names(self.path("c.names")), ["sil", "ax[1]", "ax[2]", "ax[3]"])
        rows = len(open(self.path("c.data")).read().splitlines())
        self.assertEqual(corvane.read_sentences(self.path("c.sentences"), rows=rows), [50, 10])

    def test_damaged_files_are_refused_with_their_place(self):
        cases = [
            (corvane.read_norms, "", "is empty"),
            (corvane.read_norms, "2\n0\n1\n", "ends at line 3: 2 features need 5 lines"),
            (corvane.read_norms, "1.5\n", "at line 1: the feature count 1.5 is not a whole number above 0"),
            (corvane.read_norms, "1\nnan\n1\n", "at line 2: nan is not a finite number"),
            (corvane.read_norms, "1\n0\n-1\n", "at line 3: the deviation -1 is negative"),
            (corvane.read_norms, "1\n0\n1\n2\n", "has more lines than its 1 features need, at line 4"),
            (corvane.read_class_frequencies, "2\n1\n1\n3\n", "its counts add up to 2, its last line says 3"),
            (corvane.read_class_frequencies, "3\n1\n1\n2\n", "it announces 3 classes and holds 4 lines instead of 5"),
            (corvane.read_class_frequencies, "2\n1\nx\n2\n", "at line 3: a class-frequency file holds one count"),
            (corvane.read_class_names, "1 sil\n3 aa\n", 'line 2: not "2 NAME"'),
            (corvane.read_class_names, "1sil\n", 'line 1: not "1 NAME"'),
            (corvane.read_class_names, "\n", "names no class"),
            (corvane.read_sentences, "3\n-1\n", 'Line 2 of the sentence file'),
        ]
        for reader, text, reason in cases:
            with self.subTest(reader=reader.__name__, text=text):
                path = self.write("f", text)
                with self.assertRaises(corvane.FormatError) as refused:
                    reader(path)
                self.assertIn(reason, str(refused.exception))
                self.assertIn(path, str(refused.exception))
        with self.assertRaises(corvane.FormatError) as refused:
            corvane.read_sentences(self.write("s", "3\n4\n"), rows=8)
        self.assertIn("counts 7 rows in 2 sentences, the data file holds 8", str(refused.exception))
        with self.assertRaises(corvane.FormatError) as refused:
            corvane.read_norms(self.dir)
        self.assertIn("is not a regular file", str(refused.exception))


class WeightsFileTest(ScratchTest):
    def test_files_that_describe_no_network_are_refused_as_corvane_apply_refuses_them(self):
        good = "2\n1\n2\n4\n3\n1\n1\n1\n0.1 0.2 0.3 1\n0 0"
        cases = [
            ("2\n1\n2\n4\n3\n1\n1\n1\n0.1 0.2 0.3", "it ends before all values were read"),
            ("2\n1\n2\n5\n1\n", "it gives one layer, and a network has at least two"),
            ("2\n1\n2\n6\n3\n1\n1\n1\n", "its counts of neurons or weights contradict its layer sizes"),
            ("2\n1\n2\n4\n3\n1\n1\n7\n", "its output type is not one of 0 to 4"),
            ("2\n1\n2\n4\n3\n1\n1\n-1\n4\n1\n", "its hidden type is not 0, 3 or 5"),
            ("2\n-1\n", "it holds a negative count"),
            ("2\nx\n", "a value is not a number"),
            (good.replace("0.3", "nan"), "the value nan at line 9, column 9 is not a finite number"),
            (good.replace("0.3", "1e39"), "the value 1e39 at line 9, column 9 is not a finite number"),
            (good.replace("0.3", "0.3x"), "a value is not a number"),
            ("1\n1\n1\n2\n0\n1\n1\n1 1 0 5 1 2\n0.5 1\n0", "a connection index lies outside the buffers"),
            ("1\n1\n3\n4\n0\n1\n1\n1 0 0 2 \n1 0 1 0 \n1 1 2 2 3 3 \n0.5 0.5 0.5 1\n0 0 0",
             "neuron 0 reads a neuron computed after it (neuron 1), which only feed-forward layers allow"),
        ]
        for text, reason in cases:
            with self.subTest(reason=reason):
                path = self.write("w.wts", text)
                r = run([program("corvane-apply"), "--out", "o.csv", path, path], self.dir, check=False)
                with self.assertRaises(corvane.FormatError) as refused:
                    corvane.load_network(path)
                self.assertIn("Cannot use the weights file %s: %s!" % (path, reason), str(refused.exception))
                if "computed after it" not in reason:
                    # corvane-apply's own words for the same file.
                    self.assertIn(reason, r.stderr)
        # Counts and indices are read as C's "%i" reads them.
        self.write("w.wts", good.replace("2\n1\n2\n4\n3\n1", "0x2\n01\n02\n04\n3\n1"))
        self.assertEqual(corvane.load_network(self.path("w.wts")).inputs, 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
