"""A network of a weights file as a torch.nn.Module with the same outputs.
torch is imported here only, when to_torch is called: the rest of the
package needs numpy alone."""

import numpy as np

from .network import CLIPPED_LINEAR, LINEAR, RELU, SIGMOID, SOFTMAX, TANH
from .outputs import OUTPUT_KINDS, POSTERIOR_FLOOR


def to_torch(network, output="posteriors", log_priors=None):
    """A torch.nn.Module computing network.forward(windows, output,
    log_priors) on a float32 tensor of windows (rows x inputs). The weights
    and biases are parameters (copies, float32), one torch.nn.Linear per
    layer in `module.layers`, so training can continue in PyTorch; for a
    connection list each layer gathers its sources from the inputs and the
    outputs of the layers before it."""
    import torch

    if output not in OUTPUT_KINDS:
        raise ValueError("output must be one of %s, not %r" % (", ".join(OUTPUT_KINDS), output))
    if output != "posteriors" and network.out_type not in (SOFTMAX, SIGMOID):
        raise ValueError("the network has output type %d; log outputs need softmax (1) or sigmoid (0) outputs"
                         % network.out_type)
    if output == "scaled-likelihoods":
        if log_priors is None:
            raise ValueError("scaled-likelihoods need the log priors (read_log_priors)")
        if np.shape(log_priors) != (network.outputs,):
            raise ValueError("%d log priors for %d outputs" % (np.size(log_priors), network.outputs))

    def activate(type_code, x):
        if type_code == SIGMOID:
            return 1.0 / (1.0 + torch.exp(-x))
        if type_code == TANH:
            return 2.0 / (1.0 + torch.exp(x * -2.0)) - 1.0
        if type_code == LINEAR:
            return x
        if type_code == CLIPPED_LINEAR:
            return torch.where(x < 0, torch.zeros_like(x), torch.where(x > 1, torch.ones_like(x), x))
        if type_code == RELU:
            return torch.where(x < 0, torch.zeros_like(x), x)
        # Softmax outputs: shifted by each row's largest value, divided by
        # the row's sum unless it is 0.
        e = torch.exp(x - x.max(dim=1, keepdim=True).values)
        sums = e.sum(dim=1, keepdim=True)
        return torch.where(sums != 0, e / torch.where(sums != 0, sums, torch.ones_like(sums)), e)

    class CorvaneNetwork(torch.nn.Module):
        def __init__(self):
            super().__init__()
            self.inputs = network.inputs
            self.types = [layer.type_code for layer in network.layers]
            self.output = output
            self.layers = torch.nn.ModuleList()
            for layer in network.layers:
                linear = torch.nn.Linear(layer.weights.shape[1], layer.weights.shape[0])
                with torch.no_grad():
                    linear.weight.copy_(torch.from_numpy(np.array(layer.weights, dtype=np.float32)))
                    linear.bias.copy_(torch.from_numpy(np.array(layer.biases, dtype=np.float32)))
                self.layers.append(linear)
            self.chained = network._chained
            for i, layer in enumerate(network.layers):
                self.register_buffer("sources%d" % i, torch.from_numpy(np.array(layer.sources, dtype=np.int64)))
                self.register_buffer("neurons%d" % i, torch.from_numpy(np.array(layer.neurons, dtype=np.int64)))
            if output == "scaled-likelihoods":
                self.register_buffer("log_priors", torch.from_numpy(np.array(log_priors, dtype=np.float32)))

        def forward(self, x):
            if self.chained:
                for i, linear in enumerate(self.layers):
                    x = activate(self.types[i], linear(x))
            else:
                # The units: the inputs, then every neuron's output in the
                # file's neuron order, as the layers compute them.
                columns = {}
                for i, linear in enumerate(self.layers):
                    sources = getattr(self, "sources%d" % i).tolist()
                    gathered = torch.stack([x[:, s] if s < self.inputs else columns[s - self.inputs]
                                            for s in sources], dim=1) if sources else x[:, :0]
                    out = activate(self.types[i], linear(gathered))
                    for j, k in enumerate(getattr(self, "neurons%d" % i).tolist()):
                        columns[k] = out[:, j]
                x = out
            if self.output == "posteriors":
                return x
            floor = torch.tensor(float(POSTERIOR_FLOOR), dtype=x.dtype)
            logs = torch.log(torch.where(x < floor, floor, x))
            if self.output == "log-posteriors":
                return logs
            return logs - self.log_priors

    return CorvaneNetwork()
