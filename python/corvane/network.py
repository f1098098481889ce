"""A network of a corvane weights file, and its forward pass in numpy.

The three forms of the file are read: the plain layered file (layer sizes,
then the weights block by block and the biases), the typed layered file (a
-1 where the plain file holds its output type, then the hidden type and the
output type) and the connection list (one line per neuron naming its
connections as positions in the weight and activation buffers of one row).

Every form becomes the same record: layers of neurons, each layer a weight
matrix, biases and one neuron type. A layer reads from the "units", the
network's inputs followed by every neuron's output in the file's neuron
order; `Layer.sources` names which units. A layered network's layer reads the
layer before it; a connection list's neurons are grouped into layers by depth
(a neuron one deeper than the deepest neuron it reads), its outputs last.

The arithmetic is corvane-apply's, in single precision: a softmax output layer
is shifted by each row's largest value before the exponentials and divided by
the row's sum (unless that sum is 0); the sigmoid is 1 / (1 + e^-x), the tanh
2 / (1 + e^-2x) - 1, the clipped linear unit x within [0, 1], the ReLU
max(0, x) keeping -0 and NaN. Sums are numpy's, so values agree with the
programs' to rounding (about 1e-7 relative), not to the bit.
"""

import re

import numpy as np

from .errors import FormatError, read_bytes
from .outputs import transform_outputs

# Neuron type codes, as the weights file and the command line give them.
SIGMOID, SOFTMAX, LINEAR, TANH, CLIPPED_LINEAR, RELU = range(6)
TYPE_NAMES = {SIGMOID: "sigmoid", SOFTMAX: "softmax", LINEAR: "linear", TANH: "tanh",
              CLIPPED_LINEAR: "clipped-linear", RELU: "relu"}
OUTPUT_TYPES = (SIGMOID, SOFTMAX, LINEAR, TANH, CLIPPED_LINEAR)
HIDDEN_TYPES = (SIGMOID, TANH, RELU)

# Stands in a typed layered file where a plain one holds its output type.
TYPED_LAYERS_MARK = -1

# Rows taken through one pass of the forward loop: bounds the memory of the
# intermediate layers, whatever the number of rows.
_CHUNK_ROWS = 4096

_INT = re.compile(rb"[+-]?(0[xX][0-9a-fA-F]+|0[0-7]*|[1-9][0-9]*)\Z")
_OCTAL = re.compile(rb"[+-]?0[0-7]")
_DECIMAL = re.compile(rb"[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?\Z")
_HEX_FLOAT = re.compile(rb"[+-]?0[xX]([0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)([pP][+-]?[0-9]+)?\Z")
_NON_FINITE = re.compile(rb"[+-]?(inf|infinity|nan(\([0-9a-zA-Z_]*\))?)\Z", re.IGNORECASE)


class Layer:
    """One layer of neurons of a single type.

    weights: float32 array (neurons, sources), row k the weights of neuron k
    biases: float32 array (neurons,)
    type: the neurons' type name ("sigmoid", "softmax", "linear", "tanh",
        "clipped-linear", "relu"); type_code its number
    sources: int array of the units each row of `weights` reads (0 to I-1 the
        inputs, I + k neuron k's output)
    neurons: int array of the neurons the layer holds, in the file's order
    """

    def __init__(self, weights, biases, type_code, sources, neurons):
        self.weights = weights
        self.biases = biases
        self.type_code = type_code
        self.type = TYPE_NAMES[type_code]
        self.sources = sources
        self.neurons = neurons

    def __repr__(self):
        return "Layer(%s, %d neurons, %d sources)" % (self.type, self.weights.shape[0], self.weights.shape[1])


class Network:
    """A network read by load_network.

    inputs, outputs: the counts of the input window and of the output layer
    out_type, hidden_type: type codes; hidden_type is None without hidden
        neurons
    form: "layered", "typed layered" or "connection list"
    layers: the Layer records in the order they are computed, outputs last
    trained: False for a file without values (weights-present flag 0), whose
        network is initialised as corvane initialises a new one
    """

    def __init__(self, inputs, outputs, out_type, hidden_type, form, layers, trained):
        self.inputs = inputs
        self.outputs = outputs
        self.out_type = out_type
        self.hidden_type = hidden_type
        self.form = form
        self.layers = layers
        self.trained = trained
        self.neurons = sum(layer.weights.shape[0] for layer in layers)
        # A layer that reads exactly the layer before it (every layered
        # network) is computed as a chain, without the table of all units.
        self._chained = _is_chain(inputs, layers)

    def __repr__(self):
        return "Network(%s, %d inputs, %s)" % (self.form, self.inputs, ", ".join(map(repr, self.layers)))

    def forward(self, windows, output="posteriors", log_priors=None):
        """The outputs for rows of the network's input (windows of
        neighbouring rows, float32, one row per line of `windows`): what
        corvane-apply writes with --output `output` ("posteriors",
        "log-posteriors" or "scaled-likelihoods", the last with the log
        priors of read_log_priors). A single row may be given as a vector."""
        x = np.asarray(windows, dtype=np.float32)
        single = x.ndim == 1
        if single:
            x = x[np.newaxis, :]
        if x.ndim != 2 or x.shape[1] != self.inputs:
            raise ValueError("the network takes rows of %d inputs, not an array of shape %s" %
                             (self.inputs, np.shape(windows)))
        out = np.empty((x.shape[0], self.outputs), dtype=np.float32)
        for first in range(0, x.shape[0], _CHUNK_ROWS):
            out[first:first + _CHUNK_ROWS] = self._forward_rows(x[first:first + _CHUNK_ROWS])
        out = transform_outputs(out, output, log_priors, self.out_type)
        return out[0] if single else out

    def _forward_rows(self, x):
        if self._chained:
            for layer in self.layers:
                x = _activate(layer, x @ layer.weights.T + layer.biases)
            return x
        units = np.empty((x.shape[0], self.inputs + self.neurons), dtype=np.float32)
        units[:, :self.inputs] = x
        for layer in self.layers:
            sums = units[:, layer.sources] @ layer.weights.T + layer.biases
            units[:, self.inputs + layer.neurons] = _activate(layer, sums)
        return units[:, self.inputs + self.layers[-1].neurons]


def _is_chain(inputs, layers):
    first_unit = 0
    width = inputs
    for layer in layers:
        if not np.array_equal(layer.sources, np.arange(first_unit, first_unit + width)):
            return False
        first_unit += width
        width = layer.weights.shape[0]
    return True


def _activate(layer, x):
    """The layer's activations of its net inputs `x` (float32, rows x
    neurons), computed as the programs compute them. Only an output layer is
    of the softmax type."""
    t = layer.type_code
    with np.errstate(over="ignore", invalid="ignore", divide="ignore"):
        if t == SIGMOID:
            return np.float32(1) / (np.float32(1) + np.exp(-x))
        if t == TANH:
            return np.float32(2) / (np.float32(1) + np.exp(x * np.float32(-2))) - np.float32(1)
        if t == LINEAR:
            return x
        if t == CLIPPED_LINEAR:
            return np.where(x < 0, np.float32(0), np.where(x > 1, np.float32(1), x))
        if t == RELU:
            return np.where(x < 0, np.float32(0), x)
        # Softmax: the first largest value of each row is subtracted, so no
        # exponential overflows, and each row is divided by its sum.
        e = np.exp(x - _first_max(x))
        sums = e.sum(axis=1, dtype=np.float32, keepdims=True)
        return np.where(sums != 0, e / np.where(sums != 0, sums, np.float32(1)), e)


def _first_max(x):
    """Each row's running maximum as the programs take it: a later value
    replaces it only when greater, so a NaN never does, but a leading NaN
    stays (and makes the row NaN)."""
    if x.shape[1] == 0:
        return np.zeros((x.shape[0], 1), dtype=np.float32)
    with np.errstate(invalid="ignore"):
        top = np.nanmax(np.where(np.isnan(x), -np.inf, x), axis=1, keepdims=True).astype(np.float32)
    return np.where(np.isnan(x[:, :1]), x[:, :1], top)


class _Values:
    """The white-space separated values of a weights file, front to back,
    converted by the rules of the programs' reader: counts and indices as C's
    "%i" (decimal, 0 for octal, 0x for hexadecimal), weights as "%f"; each
    value one number from end to end."""

    def __init__(self, path, data):
        self.path = path
        self.data = data
        self.tokens = data.split()
        self.at = 0

    def fail(self, reason):
        raise FormatError("Cannot use the weights file %s: %s!" % (self.path, reason))

    def left(self):
        return len(self.tokens) - self.at

    def next(self):
        if self.at == len(self.tokens):
            self.fail("it ends before all values were read")
        token = self.tokens[self.at]
        self.at += 1
        return token

    def int(self):
        token = self.next()
        if not _INT.match(token):
            self.fail("a value is not a number")
        # Python's base 0 takes no leading 0 for octal.
        value = int(token, 8) if _OCTAL.match(token) else int(token, 0)
        if not -2 ** 31 <= value < 2 ** 31:
            self.fail("a value is not a number")
        return value

    def count(self):
        value = self.int()
        if value < 0:
            self.fail("it holds a negative count")
        return value

    def floats(self, n):
        """The next n values as float32."""
        if self.left() < n:
            self.fail("it ends before all values were read")
        tokens = self.tokens[self.at:self.at + n]
        try:
            # The fast path: numpy's conversion of plain decimals.
            values = np.array(tokens, dtype=np.float64)
        except ValueError:
            values = None
        if values is None or not all(_DECIMAL.match(t) or _HEX_FLOAT.match(t) for t in tokens):
            values = np.array([self._one_float(t) for t in tokens], dtype=np.float64)
        self.at += n
        with np.errstate(over="ignore"):
            result = values.astype(np.float32)
        bad = np.flatnonzero(~np.isfinite(result))
        if bad.size:
            self._not_finite(self.at - n + int(bad[0]))
        return result

    def _one_float(self, token):
        if _DECIMAL.match(token):
            return float(token)
        if _HEX_FLOAT.match(token):
            return float.fromhex(token.decode("ascii"))
        if _NON_FINITE.match(token):
            return float("nan")
        self.fail("a value is not a number")

    def _not_finite(self, index):
        """Names a value that is NaN, infinite or beyond the float range by its
        place, as the programs do: "nan at line 9, column 17"."""
        offset = 0
        for _ in range(index + 1):
            while self.data[offset:offset + 1].isspace():
                offset += 1
            start = offset
            while offset < len(self.data) and not self.data[offset:offset + 1].isspace():
                offset += 1
        token = self.data[start:offset].decode("latin-1")
        shown = token[:32] + ("..." if len(token) > 32 else "")
        line = self.data.count(b"\n", 0, start) + 1
        column = start - (self.data.rfind(b"\n", 0, start) + 1) + 1
        self.fail("the value %s at line %d, column %d is not a finite number" % (shown, line, column))


def load_network(path):
    """The network of the weights file at `path`, in any of its forms.
    Raises FormatError, naming the file, for a file that cannot describe a
    network: it ends early, holds a non-number where a count or index
    belongs, a negative count, one layer, counts of neurons or weights that
    contradict the layer sizes, an output type outside 0 to 4, a hidden type
    other than 0, 3 or 5, a connection index outside the buffers, or a weight
    or bias that is not a finite float. A connection list is also refused
    when a neuron reads a neuron that is not computed before it (such a file
    does not describe a feed-forward network)."""
    data = read_bytes(path, "weights file")
    v = _Values(path, data)
    inputs, outputs, neurons, weights, num_layers = (v.count() for _ in range(5))
    if num_layers == 1:
        v.fail("it gives one layer, and a network has at least two")
    sizes = None
    if num_layers != 0:
        sizes = [inputs] + [v.count() for _ in range(num_layers - 2)] + [outputs]
        if (sum(sizes[1:]) != neurons or
                1 + sum(a * b for a, b in zip(sizes, sizes[1:])) != weights):
            v.fail("its counts of neurons or weights contradict its layer sizes")
    elif outputs > neurons:
        v.fail("it has more outputs than neurons")
    has_values = v.int()
    out_type = v.int()
    hidden_type = None
    if out_type == TYPED_LAYERS_MARK and num_layers != 0:
        hidden_type = v.int()
        if hidden_type not in HIDDEN_TYPES:
            v.fail("its hidden type is not 0, 3 or 5")
        out_type = v.int()
    if out_type not in OUTPUT_TYPES:
        v.fail("its output type is not one of 0 to 4")
    typed = hidden_type is not None
    if num_layers != 0 and not typed:
        hidden_type = TANH if out_type == TANH else SIGMOID
    if num_layers == 0:
        hidden_type = SIGMOID
    # Every value still to come takes a token: a damaged header that
    # announces millions of values is refused before anything is sized.
    needed = (weights + neurons) if has_values else 0
    if num_layers == 0:
        needed += 2 * neurons + 2 * max(weights - 1, 0)
    if v.left() < needed:
        v.fail("it ends before all values were read")
    if num_layers == 0:
        connections = _read_connections(v, inputs, outputs, neurons, weights)
    else:
        connections = None
    if has_values:
        flat = v.floats(weights)
        biases = v.floats(neurons)
    else:
        flat, biases = _initial_values(sizes, connections, weights, neurons)
    if num_layers == 0:
        layers = _connection_layers(path, inputs, outputs, out_type, connections, flat, biases)
        form = "connection list"
    else:
        layers = _layered_layers(sizes, out_type, hidden_type, flat, biases)
        form = "typed layered" if typed else "layered"
    has_hidden = neurons > outputs
    return Network(inputs, outputs, out_type, hidden_type if has_hidden else None, form, layers,
                   has_values != 0)


def _read_connections(v, inputs, outputs, neurons, weights):
    """Per neuron its incoming (weight index, activation index) pairs, from
    the neuron lines; the outgoing pairs are checked and passed over, as
    only training follows them."""
    connections = []
    for _ in range(neurons):
        num_in, num_out = v.count(), v.count()
        pairs = np.array([v.int() for _ in range(2 * (num_in + num_out))], dtype=np.int64).reshape(-1, 2)
        incoming, outgoing = pairs[:num_in], pairs[num_in:]
        if ((pairs[:, 0] < 0) | (pairs[:, 0] >= weights)).any() or \
                ((incoming[:, 1] < 0) | (incoming[:, 1] >= inputs + neurons)).any() or \
                ((outgoing[:, 1] < 0) | (outgoing[:, 1] >= neurons + outputs)).any():
            v.fail("a connection index lies outside the buffers")
        connections.append(incoming)
    return connections


class _Generator:
    """The programs' generator: state = state * 214013 + 2531011 (mod 2^32),
    values (state >> 16) & 0x7FFF."""

    def __init__(self, seed):
        self.state = seed

    def draws(self, n):
        out = np.empty(n, dtype=np.float32)
        s = self.state
        for i in range(n):
            s = (s * 214013 + 2531011) & 0xFFFFFFFF
            # Uniform in [-0.1, 0.1]: computed in double, rounded to float.
            out[i] = ((s >> 16) & 0x7FFF) * 0.2 / 32767 - 0.1
        self.state = s
        return out


def _initial_values(sizes, connections, weights, neurons):
    """The weights and biases of a file without values: drawn as corvane
    draws a new network's, from seed 666, each neuron's fan-in weights in
    connection order and then its bias, neuron by neuron."""
    random = _Generator(666)
    flat = np.zeros(weights, dtype=np.float32)
    flat[weights - 1:] = 1.0
    biases = np.empty(neurons, dtype=np.float32)
    k = 0
    if connections is None:
        at = 0
        for before, size in zip(sizes, sizes[1:]):
            for _ in range(size):
                drawn = random.draws(before + 1)
                flat[at:at + before] = drawn[:before]
                biases[k] = drawn[before]
                at += before
                k += 1
    else:
        for incoming in connections:
            drawn = random.draws(len(incoming) + 1)
            for j, w in enumerate(incoming[:, 0]):
                flat[w] = drawn[j]
            biases[k] = drawn[-1]
            k += 1
    return flat, biases


def _layered_layers(sizes, out_type, hidden_type, flat, biases):
    layers = []
    weight_at = 0
    unit_at = 0
    neuron_at = 0
    for l in range(1, len(sizes)):
        before, size = sizes[l - 1], sizes[l]
        block = flat[weight_at:weight_at + before * size].reshape(size, before)
        type_code = out_type if l == len(sizes) - 1 else hidden_type
        layers.append(Layer(block.copy(), biases[neuron_at:neuron_at + size].copy(), type_code,
                            np.arange(unit_at, unit_at + before), np.arange(neuron_at, neuron_at + size)))
        weight_at += before * size
        unit_at += before
        neuron_at += size
    return layers


def _connection_layers(path, inputs, outputs, out_type, connections, flat, biases):
    """A connection list's neurons grouped by depth: a hidden neuron is one
    deeper than the deepest neuron it reads (inputs are depth 0); all outputs
    form the last layer, so that a softmax normalises over all of them."""
    neurons = len(connections)
    first_output = neurons - outputs
    depth = np.zeros(neurons, dtype=np.int64)
    for k, incoming in enumerate(connections):
        read = incoming[:, 1][incoming[:, 1] >= inputs] - inputs
        if (read >= min(k, first_output)).any():
            m = int(read[read >= min(k, first_output)][0])
            what = "an output neuron" if m >= first_output else "a neuron computed after it"
            raise FormatError("Cannot use the weights file %s: neuron %d reads %s (neuron %d), which only "
                              "feed-forward layers allow!" % (path, k, what, m))
        depth[k] = 1 + (depth[read].max() if read.size else 0)
    groups = [np.flatnonzero(depth[:first_output] == d) for d in range(1, int(depth[:first_output].max(initial=0)) + 1)]
    groups = [g for g in groups if g.size] + [np.arange(first_output, neurons)]
    layers = []
    for index, group in enumerate(groups):
        pairs = [connections[k] for k in group]
        sources = np.unique(np.concatenate([p[:, 1] for p in pairs])) if pairs else np.zeros(0, np.int64)
        matrix = np.zeros((len(group), len(sources)), dtype=np.float32)
        for row, p in enumerate(pairs):
            # Two connections from one unit add their weights.
            np.add.at(matrix[row], np.searchsorted(sources, p[:, 1]), flat[p[:, 0]])
        type_code = out_type if index == len(groups) - 1 else SIGMOID
        layers.append(Layer(matrix, biases[group].copy(), type_code, sources, group))
    return layers
