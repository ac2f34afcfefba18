"""The local Dask cluster a batch starts when it is given none, and how
the cores are shared out between its workers."""

from __future__ import annotations

import os
from typing import Any, Dict, Optional

import dask
from distributed import LocalCluster, Nanny
from distributed.comm.utils import get_tcp_server_addresses

# Where the local cluster listens: this machine only. A batch's scheduler
# and workers serve their jobs, file names and a control surface to anyone
# who can reach them, and fixed ports would make two batches collide.
LOOPBACK = "127.0.0.1"
ANY_LOOPBACK_PORT = f"{LOOPBACK}:0"


def cores() -> int:
    """The cores this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on Linux
        return os.cpu_count() or 1


def default_workers(files: Optional[int] = None) -> int:
    """Worker processes for a local cluster: half the cores, each
    separation then running on two threads (two models at once, the
    library's own default), but at least two workers where there are two
    cores (two files side by side beat one file on two threads), and no
    more workers than files to separate."""
    count = cores()
    workers = min(count, max(2, count // 2))
    if files is not None:
        workers = min(workers, max(1, files))
    return workers


class _PagelessNanny(Nanny):
    """A nanny whose worker serves no dashboard pages. Every worker runs an
    HTTP server, on all interfaces unless given an address, and
    LocalCluster turns a worker's pages on whenever it passes one."""

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        kwargs["dashboard"] = False
        super().__init__(*args, **kwargs)


def dashboard_address(text: str) -> str:
    """HOST:PORT for the scheduler's dashboard: a PORT alone (or :PORT)
    stays on the loopback interface, as Dask's own ":8787" would not."""
    host, colon, port = text.rpartition(":")
    if not colon:
        host, port = "", text
    # Dask takes no IPv6 literal here: a colon in HOST is refused.
    if not port.isdigit() or int(port) > 65535 or ":" in host:
        raise ValueError(f"dashboard address {text} is not HOST:PORT")
    return f"{host or LOOPBACK}:{int(port)}"


def local_cluster(
    workers: int, retries: int = 1, dashboard: Optional[str] = None, **options: Any
) -> LocalCluster:
    """A LocalCluster of ``workers`` processes of one thread each (a
    separation keeps its cores busy itself), listening on the loopback
    interface only, at ports the system picks (so that two batches never
    collide), with no dashboard unless ``dashboard`` gives its address
    (see ``dashboard_address``).

    A worker process that dies takes its task with it; the scheduler
    gives the task to another worker after each of up to ``retries`` such
    deaths, and fails it with KilledWorker at the next one: a file is tried
    at most ``retries + 1`` times, as with the retries Dask gives a task
    that raises. (The two are counted apart: a task that raised once and
    lost its worker once may have one try more.)
    """
    config: Dict[str, Any] = {"distributed.scheduler.allowed-failures": retries}
    if dashboard is None:
        # The scheduler and the workers start their HTTP servers whatever
        # the dashboard setting; without one they serve nothing at all.
        config["distributed.scheduler.http.routes"] = []
        config["distributed.worker.http.routes"] = []
    # The nannies hand this configuration to the worker processes they start.
    with dask.config.set(config):
        settings: Dict[str, Any] = dict(
            n_workers=workers,
            threads_per_worker=1,
            processes=True,
            host=LOOPBACK,
            scheduler_port=0,
            dashboard_address=dashboard_address(dashboard) if dashboard is not None else ANY_LOOPBACK_PORT,
            scheduler_kwargs={"dashboard": dashboard is not None},
            worker_dashboard_address=ANY_LOOPBACK_PORT,
            worker_class=_PagelessNanny,
        )
        settings.update(options)
        return LocalCluster(**settings)


def dashboard_link(cluster: LocalCluster) -> str:
    """Where the dashboard of a local cluster started with one answers."""
    host, port = get_tcp_server_addresses(cluster.scheduler.http_server)[0][:2]
    if host in ("0.0.0.0", "::", ""):
        return f"http://{LOOPBACK}:{port}/status (listening on every interface)"
    return f"http://{'[' + host + ']' if ':' in host else host}:{port}/status"


def is_local(client: Any) -> bool:
    """Whether the client's workers are processes of this machine that it
    started (and that share its terminal)."""
    return isinstance(getattr(client, "cluster", None), LocalCluster)


def separator_threads(client: Any) -> Optional[int]:
    """Threads for each worker's Separator: the cores shared between the
    workers of a local cluster; None (the library's default) on any other
    cluster, whose machines the client cannot see."""
    if not is_local(client):
        return None
    workers = max(1, len(client.nthreads()))
    return max(1, cores() // workers)
