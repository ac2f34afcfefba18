"""How closely an 8-bit graph's output follows its float original, and the
line a converter prints or refuses with."""

import math

import numpy as np

# Below this, the 8-bit model's error is loud enough to hear next to the
# separation's own; a converter refuses to write such a model.
FLOOR_DB = 30.0


def snr_db(reference, estimate):
    """10 log10(sum f^2 / sum (f - q)^2) of the estimate q against the
    reference f, in float64; +inf when they are equal, -inf when the
    reference is silent and the estimate is not."""
    f = np.asarray(reference, np.float64)
    q = np.asarray(estimate, np.float64)
    if f.shape != q.shape:
        raise ValueError(f"shapes {f.shape} and {q.shape} differ")
    error = float(np.sum((f - q) ** 2))
    signal = float(np.sum(f ** 2))
    if error == 0.0:
        return math.inf
    if signal == 0.0:
        return -math.inf
    return 10.0 * math.log10(signal / error)


def report_line(name, db):
    return f"{name}: int8 agrees with float to {db:.1f} dB"


def refusal(name, db):
    return (f"{name}: int8 agrees with float to only {db:.1f} dB, below the "
            f"{FLOOR_DB:.0f} dB floor; nothing written")


def acceptable(db):
    return db >= FLOOR_DB
