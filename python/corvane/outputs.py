"""What corvane-apply makes of a network's outputs: posteriors as they are,
their logarithms, or scaled likelihoods (log posterior minus log prior) for
hybrid decoding, the priors from a training run's class-frequency file."""

import numpy as np

# The output types whose values are probabilities (sigmoid, softmax).
_PROBABILITY_TYPES = (0, 1)

OUTPUT_KINDS = ("posteriors", "log-posteriors", "scaled-likelihoods")

# Below this a posterior is taken as this before its logarithm (FLT_MIN), so
# a posterior of 0 gives a large negative number instead of -inf.
POSTERIOR_FLOOR = np.float32(1.17549435e-38)


def log_priors(counts):
    """The log prior of every class from its count in the training rows,
    computed in double and rounded to float32. A class counted 0 times gets
    the prior of a class counted once, so its scaled likelihood stays
    finite."""
    counts = np.asarray(counts, dtype=np.int64)
    total = float(counts.sum())
    if total == 0:
        raise ValueError("the class counts add up to 0")
    return np.log(np.maximum(counts, 1).astype(np.float64) / total).astype(np.float32)


def transform_outputs(posteriors, output="posteriors", priors=None, out_type=None):
    """Turns rows of posteriors (float32) into `output`: "posteriors" (as they
    are), "log-posteriors" or "scaled-likelihoods" (with `priors`, the log
    priors of log_priors or read_log_priors). A NaN stays a NaN: the floor
    must not hide a broken network. With `out_type`, log outputs are refused
    for networks whose outputs are no probabilities, as corvane-apply refuses
    them (only softmax and sigmoid outputs have logarithms that mean
    anything)."""
    if output not in OUTPUT_KINDS:
        raise ValueError("output must be one of %s, not %r" % (", ".join(OUTPUT_KINDS), output))
    p = np.asarray(posteriors, dtype=np.float32)
    if output == "posteriors":
        return p
    if out_type is not None and out_type not in _PROBABILITY_TYPES:
        raise ValueError("the network has output type %d; log outputs need softmax (1) or sigmoid (0) outputs"
                         % out_type)
    with np.errstate(divide="ignore", invalid="ignore"):
        logs = np.log(np.where(p < POSTERIOR_FLOOR, POSTERIOR_FLOOR, p))
    if output == "log-posteriors":
        return logs
    if priors is None:
        raise ValueError("scaled-likelihoods need the log priors (read_log_priors)")
    priors = np.asarray(priors, dtype=np.float32)
    if priors.shape != (p.shape[-1],):
        raise ValueError("%d log priors for %d outputs" % (priors.size, p.shape[-1]))
    return logs - priors
