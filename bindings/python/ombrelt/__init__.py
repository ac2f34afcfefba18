"""tavrin-ombrelt for Python: split songs into the stems a model set names
(vocals, other, bass and drums; drums, bass, other, vocals, guitar and piano
for htdemucs_6s), plus an instrumental mix.

    import ombrelt

    with ombrelt.Separator() as separator:          # the default models
        result = separator.separate("song.mp3", "stems", format="flac")
        print(result["vocals"])                     # stems/song_vocals.flac

        stems = separator.separate_array(samples, 48000)   # (frames, channels)
        vocals = stems["vocals"]                    # (frames', 2) at 44100 Hz

Errors raise ``ombrelt.Error`` with the library's message; what a call
mended in its input on the way (NaN or infinite samples, taken as silence)
is an ``ombrelt.InputWarning``, and what it had to change in an output (a
16- or 24-bit stem clipped at full scale) an ``ombrelt.OutputWarning``. Ctrl-C during a call cancels it cleanly (no
files are left) and raises KeyboardInterrupt.
``ombrelt.batch`` separates whole folders on a Dask cluster.
"""

from ._errors import Cancelled, Error, InputWarning, OutputWarning
from ._library import LibraryNotFound
from ._separator import STEM_RATE, Separator, model_sets, models, probe, set_log_level, version
from ._tables import FORMATS

__all__ = [
    "Cancelled",
    "Error",
    "FORMATS",
    "InputWarning",
    "LibraryNotFound",
    "OutputWarning",
    "STEM_RATE",
    "Separator",
    "model_sets",
    "models",
    "probe",
    "set_log_level",
    "version",
]
