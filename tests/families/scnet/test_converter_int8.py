"""convert_set.py --int8 reports how closely each source's 8-bit stems
follow the float ones, or refuses a set below the floor and leaves
nothing."""
import re

import numpy as np
import pytest

from scnet_converter_support import convert, write_checkpoint
import layout

REPORT = re.compile(r"^reduced (\w+): int8 agrees with float to (-?[\d.]+|inf) dB$")


def huge_weight_per_row(state):
    """Every LSTM gets one input weight per gate row a thousand times its
    others, on an input channel its norm holds at zero: the float network is
    unchanged, while the 8-bit scale of every row is set by that weight and
    rounds all the others to zero."""
    for key in list(state):
        if re.search(r"\.norm_layers\.\d\.(weight|bias)$", key):
            state[key][0] = 0
        elif re.search(r"\.weight_ih_l0(_reverse)?$", key):
            state[key][:, 0] = 1000 * np.abs(state[key]).max()


CONVERSIONS = [
    # name, state edit, refused
    ("weights of a trained range", None, False),
    ("one huge weight per gate row", huge_weight_per_row, True),
]


@pytest.mark.parametrize("name,edit,refused", CONVERSIONS, ids=[c[0] for c in CONVERSIONS])
def test_int8_conversion_reports_each_source_or_refuses(tmp_path, name, edit, refused):
    checkpoint = tmp_path / "reduced.ckpt"
    write_checkpoint(checkpoint, seed=1, edit_state=edit)
    out = tmp_path / "set"
    result = convert(out, checkpoint, "--allow-reduced", "--chunk", "44100", "--int8")
    print(f"\n{name}:\n{result.stdout}{result.stderr}")
    if refused:
        assert result.returncode == 1
        prefix = f"convert_set.py: {checkpoint}: "
        line = result.stderr.strip()
        assert "\n" not in line and line.startswith(prefix)
        assert re.fullmatch(r"reduced \w+: int8 agrees with float to only -?[\d.]+ dB, "
                            r"below the 30 dB floor; nothing written", line[len(prefix):]), line
        assert not out.exists()
        return
    assert result.returncode == 0 and result.stderr == "", result.stderr
    lines = [REPORT.match(line) for line in result.stdout.splitlines()]
    assert all(lines) and [m.group(1) for m in lines] == list(layout.SOURCES), result.stdout
    assert all(float(m.group(2)) >= 30 for m in lines)
