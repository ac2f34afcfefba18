"""The files of one model set, written as the converters write them: under
temporary names in the set's folder, renamed at the end with the manifest
last, so that a folder with a manifest holds a whole set and a failure or an
interruption leaves nothing under a final name."""
import json
import os
import signal
import sys
import tempfile

MANIFEST = "manifest.json"


class Failure(Exception):
    def __init__(self, where, reason):
        super().__init__(f"{where}: {reason}")


class Output:
    """The files of one conversion under temporary names in OUT_DIR, moved
    to their final names by commit(), removed by close() otherwise."""

    def __init__(self, out_dir):
        self.out_dir, self.pending = out_dir, []
        # Known before the folder is made, so that an interruption at any
        # point after this takes away a folder this run made.
        self.made_dir = not os.path.isdir(out_dir)

    def open(self):
        try:
            os.makedirs(self.out_dir, exist_ok=True)
        except OSError as e:
            raise Failure(self.out_dir, f"cannot make the folder ({e.strerror or e})") from None

    def write(self, name, data):
        try:
            fd, tmp = tempfile.mkstemp(dir=self.out_dir, prefix=f".{name}.", suffix=".part")
        except OSError as e:
            raise Failure(self.out_dir, f"cannot write ({e.strerror or e})") from None
        self.pending.append((tmp, os.path.join(self.out_dir, name)))
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(data)
            # mkstemp makes the file private; a model set is ordinary files.
            umask = os.umask(0)
            os.umask(umask)
            os.chmod(tmp, 0o666 & ~umask)
        except OSError as e:
            raise Failure(os.path.join(self.out_dir, name),
                          f"cannot write ({e.strerror or e})") from None

    def write_manifest(self, manifest):
        """Writes `manifest` as the set's manifest.json, the last file, after
        taking away an old one, which would vouch for a set half replaced."""
        stale = os.path.join(self.out_dir, MANIFEST)
        if os.path.lexists(stale):
            os.remove(stale)
        self.write(MANIFEST, (json.dumps(manifest, indent=2) + "\n").encode())

    def commit(self):
        """Renames the files, the last one written (the manifest) last."""
        try:
            for tmp, final in self.pending:
                os.replace(tmp, final)
        except OSError as e:
            raise Failure(self.out_dir, f"cannot write ({e.strerror or e})") from None
        self.pending = []

    def close(self):
        for tmp, _final in self.pending:
            if os.path.exists(tmp):
                os.remove(tmp)
        if self.made_dir and os.path.isdir(self.out_dir) and not os.listdir(self.out_dir):
            os.rmdir(self.out_dir)


def _stop(signum, _frame):
    # Unwinds through the clean-up of the temporary files.
    raise SystemExit(128 + signum)


def run(prog, out_dir, convert):
    """A converter's exit status: convert() run with a stop by signal
    unwinding through the clean-up, a Failure or an unwritable `out_dir`
    reported as one line "<prog>: <where>: <reason>" on stderr."""
    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, _stop)
    try:
        convert()
    except Failure as e:
        print(f"{prog}: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"{prog}: {out_dir}: cannot write ({e.strerror or e})", file=sys.stderr)
        return 1
    return 0
