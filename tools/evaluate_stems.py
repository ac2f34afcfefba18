#!/usr/bin/python3
"""Scores separated stems against the true ones.

    evaluate_stems.py --mix MIX --truth TRUE_DIR --estimates STEM_DIR

TRUE_DIR holds either the four true stems, vocals, other, bass and drums,
or only vocals and accompaniment (as recordings published as voice and
backing come); each as <name>.wav or any other audio file <name>.<ext>,
which ffmpeg decodes. STEM_DIR holds what the separation wrote for MIX:
<base>_<stem>.wav, <base> being the mix's file name without its extension.
For each stem the table gives

    SDR = 10 log10( sum s^2 / sum (s - s_est)^2 )

over both channels, for the separated stem (s_est = the estimate) and for
the mixture taken as the estimate (the baseline), and the improvement of the
first over the second. When the instrumental mix is there it gets a row of
its own, scored against other + bass + drums, or against the accompaniment;
with an accompaniment only vocals and the instrumental mix are scored.

Exit status: 0 when every stem scored, 1 when a file is missing or unreadable.
"""
import argparse
import glob
import os
import subprocess
import sys
import wave

import numpy as np

STEMS = ("vocals", "other", "bass", "drums")


def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2:
            raise ValueError(f"{path}: not 16-bit PCM")
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
        return data.reshape(-1, w.getnchannels()).astype(np.float64) / 32768.0


def decode(path):
    """Any audio file ffmpeg reads, at its own rate and channel count."""
    try:
        channels = int(subprocess.run(
            ["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
             "stream=channels", "-of", "default=nw=1:nk=1", path],
            check=True, capture_output=True, text=True).stdout.split()[0])
        raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0",
                              "-f", "f64le", "-c:a", "pcm_f64le", "-"],
                             check=True, capture_output=True).stdout
    except (subprocess.CalledProcessError, IndexError, ValueError) as e:
        raise ValueError(f"{path}: ffmpeg cannot read it") from e
    return np.frombuffer(raw, dtype="<f8").reshape(-1, channels)


def read_audio(path):
    if path.lower().endswith(".wav"):
        return read_wav(path)
    if not os.path.exists(path):
        raise OSError(f"{path}: no such file")
    return decode(path)


def find_truth(directory, name):
    """<name>.wav in directory, else the one <name>.<ext> there, else None."""
    wav = os.path.join(directory, name + ".wav")
    if os.path.exists(wav):
        return wav
    found = sorted(glob.glob(os.path.join(glob.escape(directory), glob.escape(name) + ".*")))
    return found[0] if found else None


def sdr(reference, estimate):
    n = min(len(reference), len(estimate))
    reference, estimate = reference[:n], estimate[:n]
    signal = np.sum(np.square(reference))
    error = np.sum(np.square(reference - estimate))
    if error == 0.0:
        return float("inf")
    if signal == 0.0:
        return float("-inf")
    return 10.0 * np.log10(signal / error)


def truth_rows(truth_dir, estimate):
    """(name, true signal, estimate) for each row to score; estimate(stem)
    reads <base>_<stem>.wav of the estimates, or gives None when absent."""
    found = {s: find_truth(truth_dir, s) for s in STEMS + ("accompaniment",)}
    if all(found[s] for s in STEMS):
        truth = {s: read_audio(found[s]) for s in STEMS}
        rows = [(s, truth[s], estimate(s, required=True)) for s in STEMS]
        accompaniment = truth["other"] + truth["bass"] + truth["drums"]
        required = False
    elif found["vocals"] and found["accompaniment"]:
        rows = [("vocals", read_audio(found["vocals"]), estimate("vocals", required=True))]
        accompaniment = read_audio(found["accompaniment"])
        required = True
    else:
        raise OSError(f"{truth_dir}: holds neither vocals, other, bass and drums "
                      "nor vocals and accompaniment")
    instrumental = estimate("instrumental", required=required)
    if instrumental is not None:
        rows.append(("instrumental", accompaniment, instrumental))
    return rows


def main():
    parser = argparse.ArgumentParser(description="Score separated stems against the true stems.")
    parser.add_argument("--mix", required=True, help="the mixture that was separated")
    parser.add_argument("--truth", required=True,
                        help="directory of the true stems (<stem>.wav or <stem>.<ext>): "
                             "vocals, other, bass and drums, or vocals and accompaniment")
    parser.add_argument("--estimates", required=True,
                        help="directory of the separated stems (<mix base>_<stem>.wav)")
    args = parser.parse_args()

    base = os.path.splitext(os.path.basename(args.mix))[0]

    def estimate(stem, required):
        path = os.path.join(args.estimates, f"{base}_{stem}.wav")
        return read_wav(path) if required or os.path.exists(path) else None

    try:
        mix = read_audio(args.mix)
        rows = truth_rows(args.truth, estimate)
    except (OSError, ValueError, wave.Error) as e:
        print(f"evaluate_stems: {e}", file=sys.stderr)
        return 1

    print(f"{'stem':<14}{'SDR (dB)':>10}{'mixture (dB)':>14}{'improvement':>13}")
    for name, reference, estimate_ in rows:
        separated = sdr(reference, estimate_)
        baseline = sdr(reference, mix)
        print(f"{name:<14}{separated:>10.2f}{baseline:>14.2f}{separated - baseline:>+13.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
