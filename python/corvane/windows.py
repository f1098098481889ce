"""The windows of neighbouring rows that a network takes as its input, built
as corvane builds them: row t's window is rows t - N to t + N side by side,
with copies of the first and the last row where it reaches past the ends of
the file (of an HTK file or utterance), and, with sentences, of the first and
last row of t's own sentence where it would reach into the next or the one
before."""

import numpy as np


def neighbors_of(network, features):
    """N, the neighbours on each side, from the network's inputs and the
    features per row: the inputs must be an odd multiple of the features."""
    inputs = network.inputs if hasattr(network, "inputs") else int(network)
    if features < 1 or inputs % features or (inputs // features) % 2 == 0:
        raise ValueError("The network takes %d inputs, which is not an odd multiple of the %d features" %
                         (inputs, features))
    return (inputs // features - 1) // 2


def windows(rows, neighbors, sentences=None):
    """Rows (float32, rows x F) widened into windows (rows x (2N + 1) F).
    `sentences` is a list of the row counts of the sentences in order (as
    read_sentences gives them), which must add up to the rows; windows are
    then clamped at each sentence's first and last row."""
    x = np.asarray(rows, dtype=np.float32)
    if x.ndim != 2:
        raise ValueError("rows must be a two-dimensional array, not of shape %s" % (x.shape,))
    n = x.shape[0]
    if neighbors < 0:
        raise ValueError("neighbors must not be negative")
    if sentences is None:
        first = np.zeros(n, dtype=np.int64)
        last = np.full(n, n - 1, dtype=np.int64)
    else:
        counts = np.asarray(sentences, dtype=np.int64)
        if (counts < 0).any() or counts.sum() != n:
            raise ValueError("the sentences count %d rows, the data holds %d" % (counts.sum(), n))
        ends = np.cumsum(counts)
        sentence = np.repeat(np.arange(counts.size), counts)
        first = (ends - counts)[sentence]
        last = ends[sentence] - 1
    t = np.arange(n, dtype=np.int64)[:, np.newaxis]
    offsets = np.arange(-neighbors, neighbors + 1, dtype=np.int64)[np.newaxis, :]
    taken = np.clip(t + offsets, first[:, np.newaxis], last[:, np.newaxis])
    return x[taken].reshape(n, (2 * neighbors + 1) * x.shape[1])
