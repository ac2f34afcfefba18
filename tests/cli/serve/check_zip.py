"""Checks a ZIP archive with Python's own reader: its names in order, each
member's size and bytes (through the CRC-32 check of zipfile), and UTF-8
name flags.

    check_zip.py ARCHIVE NAME=PATH... [--sizes-only NAME]...

A member named with --sizes-only is checked for its size alone (a sparse
file of 4 GiB would take long to read back). Prints "ok", or the problems
and exits with 1.
"""
import os
import sys
import zipfile


def main(argv):
    archive, members, sizes_only = argv[0], [], set()
    args = iter(argv[1:])
    for arg in args:
        if arg == "--sizes-only":
            sizes_only.add(next(args))
        else:
            name, path = arg.split("=", 1)
            members.append((name, path))
    problems = []
    with zipfile.ZipFile(archive) as zf:
        names = zf.namelist()
        if names != [name for name, _ in members]:
            problems.append(f"names {names!r}, expected {[n for n, _ in members]!r}")
        for info, (name, path) in zip(zf.infolist(), members):
            if info.compress_type != zipfile.ZIP_STORED:
                problems.append(f"{name}: not stored")
            if not info.flag_bits & 0x800:
                problems.append(f"{name}: no UTF-8 flag")
            if info.file_size != os.path.getsize(path):
                problems.append(f"{name}: size {info.file_size}, expected {os.path.getsize(path)}")
            if name in sizes_only:
                continue
            with open(path, "rb") as f:
                if zf.read(info) != f.read():
                    problems.append(f"{name}: other bytes")
        if not sizes_only and zf.testzip() is not None:
            problems.append(f"bad CRC in {zf.testzip()}")
    print("\n".join(problems) or "ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
