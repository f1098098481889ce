"""HTK parameter files, read as corvane-apply and plessik read them: a 12-byte
header (nSamples, sampPeriod, sampSize, parmKind) and nSamples frames of
4-byte floats; compressed files (_C) hold 2-byte integers behind a scale and
an offset vector, which count as four of the nSamples, and are decompressed
as (value + offset) / scale in float32; a checksum (_K) ends the file in two
bytes, skipped unchecked. Kinds whose frames are not features (waveforms,
16-bit reflection coefficients, VQ indices) are refused.

HTK writes big-endian files; corvane-apply reads the machine's order unless
told --big-endian, and so does read_htk unless told big_endian=True."""

import numpy as np

from .errors import FormatError, read_bytes
from .files_out import write_whole

_BASE_KINDS = ["WAVEFORM", "LPC", "LPREFC", "LPCEPSTRA", "LPDELCEP", "IREFC", "MFCC", "FBANK", "MELSPEC", "USER",
               "DISCRETE", "PLP", "ANON"]
_QUALIFIERS = [(0o100, "_E"), (0o200, "_N"), (0o400, "_D"), (0o1000, "_A"), (0o2000, "_C"), (0o4000, "_Z"),
               (0o10000, "_K"), (0o20000, "_0"), (0o40000, "_V"), (0o100000, "_T")]
_COMPRESSED, _CHECKSUM, _VQ_INDEX = 0o2000, 0o10000, 0o40000
_WAVEFORM, _IREFC, _DISCRETE = 0, 5, 10
USER = 9


class HtkParams:
    """frames: float32 array (frames, values per frame); sample_period in
    100 ns units (the units of label times); parm_kind as in the file,
    qualifiers included; kind its name ("MFCC_E_D_A_C_K")."""

    def __init__(self, frames, sample_period, parm_kind):
        self.frames = frames
        self.sample_period = sample_period
        self.parm_kind = parm_kind
        self.kind = kind_name(parm_kind)

    def __repr__(self):
        return "HtkParams(%s, %d frames of %d values, period %d)" % (
            self.kind, self.frames.shape[0], self.frames.shape[1], self.sample_period)


def kind_name(parm_kind):
    """The kind as HTK writes it, such as "MFCC_E_D_A"; a base kind HTK does
    not define is given by its number."""
    kind = parm_kind & 0xFFFF
    base = kind & 0o77
    name = _BASE_KINDS[base] if base < len(_BASE_KINDS) else "kind %d" % base
    return name + "".join(suffix for flag, suffix in _QUALIFIERS if kind & flag)


def _header(data, big_endian):
    order = ">" if big_endian else "<"
    n, period = np.frombuffer(data[:8], dtype=order + "i4")
    size, kind = np.frombuffer(data[8:12], dtype=order + "i2")
    return int(n), int(period), int(size), int(kind)


def _refusal(path, data, big_endian):
    """Why the header cannot be read, or None."""
    n, period, size, kind = _header(data, big_endian)
    ukind = kind & 0xFFFF
    compressed = bool(ukind & _COMPRESSED)
    checksum = bool(ukind & _CHECKSUM)
    if n <= 0:
        return "Parameter file %s holds no frames (nSamples %d)" % (path, n)
    if period <= 0:
        return "Parameter file %s has a sample period of %d, which is not above 0" % (path, period)
    what = None
    if ukind & _VQ_INDEX:
        what = "frames with a VQ index attached"
    elif ukind & 0o77 == _WAVEFORM:
        what = "a sampled waveform, not frames of features"
    elif ukind & 0o77 == _IREFC:
        what = "reflection coefficients as 16-bit integers"
    elif ukind & 0o77 == _DISCRETE:
        what = "vector-quantised codebook indices, not features"
    if what:
        return "Parameter file %s has parameter kind %s (%d): %s, which is not read" % (
            path, kind_name(kind), ukind, what)
    width = 2 if compressed else 4
    if size <= 0 or size % width:
        return "Parameter file %s has a sample size of %d bytes, which is not a positive multiple of %d%s" % (
            path, size, width, " (compressed)" if compressed else "")
    if compressed and n <= 4:
        return ("Parameter file %s is compressed and holds no frames (nSamples %d, of which 4 are its scale and "
                "offset vectors)" % (path, n))
    if len(data) - 12 < n * size + (2 if checksum else 0):
        return "Parameter file %s is shorter than its header announces (%d frames of %d bytes%s)" % (
            path, n, size, " and a 2-byte checksum" if checksum else "")
    return None


def read_htk(path, big_endian=False):
    """The frames of the HTK parameter file at `path` (an HtkParams). Raises
    FormatError for a file shorter than its header, a header that cannot be
    read (saying so when the other byte order would read it), a compressed
    file with a scale of 0 or a scale or offset that is not finite, and a
    frame value that is NaN or infinite."""
    data = read_bytes(path, "parameter file")
    if len(data) < 12:
        raise FormatError("Parameter file %s is shorter than its 12-byte header" % path)
    reason = _refusal(path, data, big_endian)
    if reason:
        if _refusal(path, data, not big_endian) is None:
            error = FormatError(reason + " (it reads as a valid header in the other byte order: try big_endian=%s)"
                                % (not big_endian))
            # For a program to name its own byte-order setting instead.
            error.reason, error.other_order_fits = reason, True
            raise error
        raise FormatError(reason)
    n, period, size, kind = _header(data, big_endian)
    order = ">" if big_endian else "<"
    if kind & _COMPRESSED:
        values = size // 2
        scale = np.frombuffer(data, dtype=order + "f4", count=values, offset=12).astype(np.float32)
        offset = np.frombuffer(data, dtype=order + "f4", count=values, offset=12 + 4 * values).astype(np.float32)
        bad = np.flatnonzero(~np.isfinite(scale) | (scale == 0) | ~np.isfinite(offset))
        if bad.size:
            j = int(bad[0])
            raise FormatError("Parameter file %s is compressed with a scale of %g and an offset of %g for value %d; "
                              "the scale must be a finite number other than 0, the offset finite"
                              % (path, scale[j], offset[j], j + 1))
        packed = np.frombuffer(data, dtype=order + "i2", count=(n - 4) * values, offset=12 + 8 * values)
        frames = (packed.reshape(n - 4, values).astype(np.float32) + offset) / scale
    else:
        values = size // 4
        frames = np.frombuffer(data, dtype=order + "f4", count=n * values, offset=12)
        frames = frames.astype(np.float32).reshape(n, values)
    bad = np.flatnonzero(~np.isfinite(frames))
    if bad.size:
        at = int(bad[0])
        value = frames.flat[at]
        raise FormatError("Parameter file %s: frame %d holds %s (value %d), which is not a finite number"
                          % (path, at // values, "NaN" if np.isnan(value) else "an infinity", at % values + 1))
    return HtkParams(frames, period, kind)


def write_htk(path, frames, sample_period, parm_kind=USER, big_endian=False):
    """Writes frames (float32, frames x values) as an HTK parameter file,
    whole or not at all (a temporary file beside `path`, then renamed)."""
    frames = np.ascontiguousarray(frames, dtype=np.float32)
    order = ">" if big_endian else "<"
    header = (np.array([frames.shape[0], sample_period], dtype=order + "i4").tobytes() +
              np.array([frames.shape[1] * 4, parm_kind], dtype=order + "i2").tobytes())
    write_whole(path, header + frames.astype(order + "f4").tobytes())
