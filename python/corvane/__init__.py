"""corvane's files in Python: trained networks of its weights files with
their forward pass in numpy (and as a torch.nn.Module), the norms, class
frequencies, class names and sentences of a run, HTK parameter files, and
the windows of neighbouring rows a network takes.

    import corvane
    net = corvane.load_network("run/train.wts")
    params = corvane.read_htk("utt001.mfc", big_endian=True)
    rows = corvane.normalise(params.frames, corvane.read_norms("run/train.norms"))
    x = corvane.windows(rows, corvane.neighbors_of(net, rows.shape[1]))
    posteriors = net.forward(x)
    loglikes = net.forward(x, "scaled-likelihoods", corvane.read_log_priors("run/train.fre"))
    module = corvane.to_torch(net)          # imports torch

Only numpy is needed to import the package; torch only for to_torch.
"""

from ._version import __version__
from .errors import FormatError
from .files import (Norms, normalise, read_class_frequencies, read_class_names, read_log_priors, read_norms,
                    read_sentences, round_to_stored)
from .htk import HtkParams, kind_name, read_htk, write_htk
from .network import Layer, Network, load_network
from .outputs import OUTPUT_KINDS, log_priors, transform_outputs
from .windows import neighbors_of, windows


def to_torch(network, output="posteriors", log_priors=None):
    """A torch.nn.Module with the outputs of network.forward (see
    torch_module.to_torch); imports torch."""
    from .torch_module import to_torch as convert
    return convert(network, output, log_priors)


__all__ = ["FormatError", "HtkParams", "Layer", "Network", "Norms", "OUTPUT_KINDS", "__version__", "kind_name",
           "load_network", "log_priors", "neighbors_of", "normalise", "read_class_frequencies", "read_class_names",
           "read_htk", "read_log_priors", "read_norms", "read_sentences", "round_to_stored", "to_torch",
           "transform_outputs", "windows", "write_htk"]
