"""The one error the readers raise, and the reading of a whole input file."""

import os
import stat


class FormatError(ValueError):
    """A file that cannot be what its reader expects. The message is one line
    naming the file (and, where there is one, the line), as the programs say
    it."""


def read_bytes(path, what):
    """The bytes of the regular file at `path`. A directory, device or FIFO is
    refused as the programs refuse it: none of them can be the file meant,
    and a device such as /dev/zero would never end."""
    try:
        info = os.stat(path)
    except OSError as e:
        raise FormatError("Cannot open the %s %s: %s" % (what, path, e.strerror)) from None
    if not stat.S_ISREG(info.st_mode):
        raise FormatError("The %s %s is not a regular file" % (what, path))
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        raise FormatError("Cannot read the %s %s: %s" % (what, path, e.strerror)) from None


def lines_of(path, what):
    """The lines of a text file, each without its line end and without a
    trailing carriage return, as the programs' line reader gives them."""
    text = read_bytes(path, what).decode("latin-1")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return [line[:-1] if line.endswith("\r") else line for line in lines]
