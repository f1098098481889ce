"""Files written whole or not at all: the bytes go to a temporary file beside
the target, are flushed to disk, and the file is renamed into place, so a
reader never sees half a file and a failure leaves the old one."""

import os
import tempfile


class StagedFile:
    """A file being written beside `path`; commit() renames it into place,
    discard() (or a failure before commit) removes it."""

    def __init__(self, path, mode="wb"):
        self.path = path
        folder = os.path.dirname(os.path.abspath(path))
        fd, self.temporary = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", dir=folder)
        self.file = os.fdopen(fd, mode)

    def finish(self):
        """Flushes the bytes to disk; the file is then ready to commit."""
        if not self.file.closed:
            self.file.flush()
            os.fsync(self.file.fileno())
            self.file.close()

    def commit(self):
        self.finish()
        os.chmod(self.temporary, 0o666 & ~_umask())
        os.replace(self.temporary, self.path)

    def discard(self):
        if not self.file.closed:
            self.file.close()
        if os.path.exists(self.temporary):
            os.unlink(self.temporary)


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def write_whole(path, data):
    staged = StagedFile(path)
    try:
        staged.file.write(data)
        staged.commit()
    except BaseException:
        staged.discard()
        raise
