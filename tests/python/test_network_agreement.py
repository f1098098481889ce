#!/usr/bin/python3
"""The package's outputs held against corvane-apply's, for numpy and for
PyTorch, for every form of the weights file and every output kind: networks
trained by the built corvane (plain layered files of every output type, typed
layered files of every hidden type, deep ones, a connection list) and written
here (no hidden layer, a connection list with connections past a layer),
applied to a data file with norms and sentences and to a list of HTK files.
Each figure printed is the largest difference over all the rows."""

import unittest

import numpy as np

import corvane
from support import (ScratchTest, corpus, data_rows, htk_bytes, output_rows, program, run, write_data)

# Values agree to rounding: the sums are added in other orders.
TOLERANCE = 1e-5

FEATURES = 3
NEIGHBORS = 1
CLASSES = 4


def torch_outputs(network, windows, output, priors):
    import torch
    module = corvane.to_torch(network, output, priors)
    with torch.no_grad():
        return module(torch.from_numpy(windows)).numpy()


def connection_list(rng, inputs, outputs, out_type):
    """A connection list of two hidden neurons and `outputs` outputs: hidden
    neuron 0 reads every input, hidden neuron 1 reads two inputs and neuron
    0, each output reads both hidden neurons and input 0 (a connection past
    a layer), and the first output reads hidden neuron 1 twice through two
    weights."""
    neurons = 2 + outputs
    lines = []
    next_weight = 0

    def take():
        nonlocal next_weight
        next_weight += 1
        return next_weight - 1

    incoming = [[(take(), a) for a in range(inputs)], [(take(), 0), (take(), 2), (take(), inputs)]]
    for o in range(outputs):
        pairs = [(take(), inputs), (take(), inputs + 1), (take(), 0)]
        if o == 0:
            pairs.append((take(), inputs + 1))
        incoming.append(pairs)
    weights = next_weight + 1
    outgoing = [[] for _ in range(neurons)]
    for k, pairs in enumerate(incoming):
        for w, a in pairs:
            if a >= inputs:
                outgoing[a - inputs].append((w, k))
    for o in range(outputs):
        outgoing[2 + o].append((weights - 1, neurons + o))
    for k in range(neurons):
        items = [len(incoming[k]), len(outgoing[k])] + [i for p in incoming[k] + outgoing[k] for i in p]
        lines.append(" ".join(map(str, items)) + " ")
    values = rng.uniform(-1, 1, size=weights).astype(np.float32)
    values[-1] = 1
    header = [inputs, outputs, neurons, weights, 0, 1, out_type]
    return ("\n".join(map(str, header)) + "\n" + "\n".join(lines) + "\n" +
            " ".join("%f" % v for v in values) + " \n" +
            " ".join("%f" % v for v in rng.uniform(-0.5, 0.5, size=neurons)) + " ")


def without_hidden_layer(rng, inputs, outputs, out_type):
    weights = rng.uniform(-1, 1, size=inputs * outputs).astype(np.float32)
    return ("%d\n%d\n%d\n%d\n2\n1\n%d\n" % (inputs, outputs, outputs, inputs * outputs + 1, out_type) +
            " ".join("%f" % v for v in weights) + " 1.000000 \n" +
            " ".join("%f" % v for v in rng.uniform(-0.5, 0.5, size=outputs)) + " ")


class AgreementTest(ScratchTest):
    @classmethod
    def setUpClass(cls):
        cls.figures = []

    @classmethod
    def tearDownClass(cls):
        for line in cls.figures:
            print(line)

    def setUp(self):
        super().setUp()
        self.corvane = program("corvane")
        self.apply = program("corvane-apply")
        rng = np.random.default_rng(11)
        x, y = corpus(rng, 240, FEATURES, CLASSES)
        write_data(self.path("raw.data"), x, y)
        run([program("corvane-norm"), "--norms", "t.norms", "raw.data", "t.data"], self.dir)
        # Sentences of 37, 1, 0, 2 and the rest of the rows: windows clamped
        # at each end, one sentence of a single row.
        self.sentences = [37, 1, 0, 2, 200]
        self.write("t.sentences", "".join("%d\n" % n for n in self.sentences))
        # HTK files of 1, 2 and 9 frames, little-endian as corvane-apply
        # reads them by default.
        self.htk = []
        for n, frames in enumerate([1, 2, 9]):
            name = "utt%d.mfc" % n
            self.write(name, htk_bytes(rng.normal(size=(frames, FEATURES)) * 2 + 1))
            self.htk.append(self.path(name))
        self.write("htk.list", "\n".join(self.htk) + "\n")
        self.rng = rng

    def train(self, stem, *args, options=()):
        """Trains on t.data and returns STEM.wts (the data file is copied, so
        each network has its own stem)."""
        with open(self.path("t.data")) as f:
            self.write(stem + ".data", f.read())
        run([self.corvane, *options, stem, *map(str, args)], self.dir)
        return self.path(stem + ".wts")

    def networks(self):
        """(name, weights file, expected form) of every form."""
        found = []
        names = {0: "sigmoid", 1: "softmax", 2: "linear", 3: "tanh", 4: "clipped-linear"}
        for out_type, name in names.items():
            found.append(("layered %s outputs" % name, self.train("l%d" % out_type, 6, 2, 0.05, 0, out_type,
                                                                   NEIGHBORS, 16), "layered"))
        for hidden, out_type in [("relu", 1), ("tanh", 1), ("sigmoid", 3), ("relu", 0)]:
            found.append(("typed: %s hidden, %s outputs" % (hidden, names[out_type]),
                          self.train("t%s%d" % (hidden, out_type), 6, 2, 0.05, 0, out_type, NEIGHBORS, 16,
                                     options=["--hidden-type", hidden]), "typed layered"))
        found.append(("deep relu 5,4, softmax outputs",
                      self.train("deep", 0, 2, 0.05, 0, 1, NEIGHBORS, 16,
                                 options=["--hidden", "5,4", "--hidden-type", "relu", "--init", "scaled"]),
                      "typed layered"))
        inputs = (2 * NEIGHBORS + 1) * FEATURES
        for out_type in (1, 0, 4):
            self.write("c%d.wts" % out_type, connection_list(self.rng, inputs, CLASSES, out_type))
            found.append(("connection list, %s outputs" % names[out_type], self.path("c%d.wts" % out_type),
                          "connection list"))
        # A connection list trained one row at a time by corvane, which
        # writes it back as a connection list.
        self.write("ct.wts", connection_list(self.rng, inputs, CLASSES, 1))
        found.append(("connection list trained, softmax outputs", self.train("ct", 0, 1, 0.05, 0, 1, NEIGHBORS, 0),
                      "connection list"))
        self.write("n.wts", without_hidden_layer(self.rng, inputs, CLASSES, 1))
        found.append(("no hidden layer, softmax outputs", self.path("n.wts"), "layered"))
        return found

    def check(self, label, expected, got):
        self.assertEqual(got.shape, expected.shape, label)
        difference = np.abs(got.astype(np.float64) - expected)
        worst = float(difference.max()) if difference.size else 0.0
        self.figures.append("%-62s %.2e" % (label, worst))
        self.assertLessEqual(worst, TOLERANCE, label)

    def test_outputs_agree_with_corvane_apply(self):
        norms = corvane.read_norms(self.path("t.norms"))
        priors_path = self.path("l1.fre")
        raw = data_rows(self.path("raw.data"))
        for name, path, form in self.networks():
            network = corvane.load_network(path)
            self.assertEqual(network.form, form, name)
            kinds = ["posteriors"]
            if network.out_type in (0, 1):
                kinds += ["log-posteriors", "scaled-likelihoods"]
            else:
                # Refused, as corvane-apply refuses them: the outputs are no
                # probabilities.
                x = np.zeros((1, network.inputs), np.float32)
                with self.assertRaises(ValueError, msg=name):
                    network.forward(x, "log-posteriors")
                with self.assertRaises(ValueError, msg=name):
                    corvane.to_torch(network, "log-posteriors")
            for kind in kinds:
                priors = corvane.read_log_priors(priors_path) if kind == "scaled-likelihoods" else None
                extra = ["--priors", priors_path] if priors is not None else []
                # The data file: raw rows with the norms, windows clamped at
                # the sentences' ends.
                run([self.apply, "--output", kind, *extra, "--norms", "t.norms", "--sentences", "t.sentences",
                     "--out", "o.csv", path, "raw.data"], self.dir)
                expected = output_rows(self.path("o.csv"))
                neighbors = corvane.neighbors_of(network, FEATURES)
                windows = corvane.windows(corvane.normalise(raw, norms), neighbors, self.sentences)
                self.check("%s, %s, data file, numpy" % (name, kind), expected,
                           network.forward(windows, kind, priors))
                self.check("%s, %s, data file, torch" % (name, kind), expected,
                           torch_outputs(network, windows, kind, priors))
                # HTK files, each an utterance of its own.
                run([self.apply, "--output", kind, *extra, "--htk", "htk.list", "--out", "h.csv", path], self.dir)
                expected = output_rows(self.path("h.csv"))
                windows = np.concatenate([corvane.windows(corvane.read_htk(f).frames, neighbors) for f in self.htk])
                self.check("%s, %s, HTK files, numpy" % (name, kind), expected,
                           network.forward(windows, kind, priors))
                self.check("%s, %s, HTK files, torch" % (name, kind), expected,
                           torch_outputs(network, windows, kind, priors))

    def test_a_file_without_values_starts_as_corvane_starts_it(self):
        # corvane trains a file without values from its initial weights; at
        # a learning rate of 0 it writes them back unchanged, as "%f" values.
        header = "9\n%d\n%d\n%d\n3\n5\n0\n1\n" % (CLASSES, 5 + CLASSES, 5 * (9 + CLASSES) + 1)
        self.write("z.wts", header)
        fresh = corvane.load_network(self.path("z.wts"))
        self.assertFalse(fresh.trained)
        written = corvane.load_network(self.train("z", 5, 1, 0, 0, 1, NEIGHBORS, 16))
        self.assertTrue(written.trained)
        for a, b in zip(fresh.layers, written.layers):
            np.testing.assert_allclose(a.weights, b.weights, rtol=0, atol=5e-7)
            np.testing.assert_allclose(a.biases, b.biases, rtol=0, atol=5e-7)
        # The same draws for a connection list, each neuron's weights in
        # connection order and then its bias.
        text = connection_list(self.rng, 9, CLASSES, 1)
        lines = text.split("\n")
        lines[5] = "0"
        self.write("zc.wts", "\n".join(lines[:7 + 2 + CLASSES]) + "\n")
        fresh = corvane.load_network(self.path("zc.wts"))
        written = corvane.load_network(self.train("zc", 0, 1, 0, 0, 1, NEIGHBORS, 0))
        for a, b in zip(fresh.layers, written.layers):
            # The output that reads neuron 1 twice holds the sum of two
            # weights, each rounded to six decimals in the written file.
            np.testing.assert_allclose(a.weights, b.weights, rtol=0, atol=1e-6)
            np.testing.assert_allclose(a.biases, b.biases, rtol=0, atol=5e-7)

    def test_layers_describe_the_network(self):
        network = corvane.load_network(self.train("d", 0, 1, 0.05, 0, 1, NEIGHBORS, 16,
                                                  options=["--hidden", "5,4", "--hidden-type", "tanh"]))
        self.assertEqual([(layer.type, layer.weights.shape) for layer in network.layers],
                         [("tanh", (5, 9)), ("tanh", (4, 5)), ("softmax", (CLASSES, 4))])
        self.assertEqual((network.inputs, network.outputs, network.hidden_type), (9, CLASSES, 3))
        # A connection list's layers by depth: neuron 1 reads neuron 0, the
        # outputs read both.
        self.write("c.wts", connection_list(self.rng, 9, CLASSES, 1))
        layers = corvane.load_network(self.path("c.wts")).layers
        self.assertEqual([list(layer.neurons) for layer in layers], [[0], [1], [2, 3, 4, 5]])
        self.assertEqual(list(layers[2].sources), [0, 9, 10])
        self.assertEqual([layer.type for layer in layers], ["sigmoid", "sigmoid", "softmax"])

    def test_torch_modules_train_on(self):
        # Training continues in PyTorch: every weight and bias is a
        # parameter the loss reaches, for layers and for a connection list.
        import torch
        self.write("c.wts", connection_list(self.rng, 9, CLASSES, 1))
        for path in (self.train("g", 5, 1, 0.05, 0, 1, NEIGHBORS, 16), self.path("c.wts")):
            network = corvane.load_network(path)
            module = corvane.to_torch(network, "log-posteriors")
            x = torch.from_numpy(self.rng.normal(size=(8, 9)).astype(np.float32))
            loss = torch.nn.functional.nll_loss(module(x), torch.arange(8) % CLASSES)
            loss.backward()
            parameters = list(module.parameters())
            self.assertEqual(len(parameters), 2 * len(network.layers))
            for p in parameters:
                self.assertTrue(p.grad is not None and torch.isfinite(p.grad).all() and p.grad.abs().sum() > 0, path)


if __name__ == "__main__":
    unittest.main(verbosity=2)
