"""The task run on a worker for one file."""

from __future__ import annotations

from typing import Any, Dict

from distributed import get_worker

from .._errors import Error
from .._made_dirs import MadeDirs
from ._plugin import plugin_of_this_worker


def separate_on_worker(job: Dict[str, Any], plugin_name: str) -> Dict[str, Any]:
    """Separates ``job["path"]`` with the worker's separator.

    A file the library refuses (``ombrelt.Error``: a damaged input, a
    folder it cannot write to) is a result, {"status": "failed", "error"}:
    trying it again would fail the same way. Anything else raises, so that
    Dask retries the task.
    """
    plugin = plugin_of_this_worker(plugin_name)
    worker = get_worker().address
    with plugin.lock:
        assert plugin.separator is not None
        try:
            # Made here, not by the separator, which would take the folder
            # back when this file fails, from under a file of the same folder
            # starting on another worker. The client removes the folders the
            # batch left empty once no task runs.
            MadeDirs().make(job["out_dir"])
            result = plugin.separator.separate(
                job["path"],
                job["out_dir"],
                stems=job["stems"],
                format=job["format"],
                sum_to_mix=job["sum_to_mix"],
                wiener=job["wiener"],
                overlap=job["overlap"],
                progress=False,
                base_name=job["base_name"],
            )
        except Error as error:
            return {"status": "failed", "error": str(error), "worker": worker}
    done = {
        "status": "done",
        "outputs": {stem: result[stem] for stem in job["stems"]},
        "duration_s": result["duration_s"],
        "elapsed_s": result["elapsed_s"],
        "worker": worker,
    }
    if result.get("warnings"):  # what the library mended in the input or clipped in a stem
        done["warnings"] = result["warnings"]
    return done
