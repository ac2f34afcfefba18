"""What the converters' bad-input tables make their files from: the makers
of damaged copies of a sound archive (each called with the path to write
and the sound file's path), and the hostile pickle payloads, which would
create MARKER in the working directory if anything ran them."""
import os
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                                "torch_archive"))

from checkpoint_writer import Call  # noqa: E402

MARKER = "ran.txt"
TOUCH = Call("os", "system", (f"touch {MARKER}",))
EVAL = Call("builtins", "eval", (f"open({MARKER!r}, 'w')",))
# What pickling an object whose __reduce__ returns (os.system, ...) names.
REDUCE = Call("posix", "system", (f"touch {MARKER}",))


def raw(content):
    def make(path, _plain):
        path.write_bytes(content)
    return make


def cut(length):
    """The sound file's first length(size) bytes."""
    def make(path, plain):
        data = open(plain, "rb").read()
        path.write_bytes(data[:length(len(data))])
    return make


def zip_entries(edit):
    """The sound archive with its entries passed through edit(name, bytes),
    which returns the new bytes or None to drop the entry."""
    def make(path, plain):
        with zipfile.ZipFile(plain) as src, zipfile.ZipFile(path, "w") as dst:
            for name in src.namelist():
                data = edit(name, src.read(name))
                if data is not None:
                    dst.writestr(name, data)
    return make


def flip_byte(entry):
    """The sound archive with one bit of `entry`'s data flipped."""
    def make(path, plain):
        data = bytearray(open(plain, "rb").read())
        with zipfile.ZipFile(plain) as z:
            info = z.getinfo(entry)
        data[info.header_offset + 200] ^= 0x40
        path.write_bytes(bytes(data))
    return make
