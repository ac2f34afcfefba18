"""The TCP sockets a process and its descendants listen on, read from
/proc (Linux): which addresses a program exposes, whatever tool it uses."""

from __future__ import annotations

import ipaddress
import os
from typing import Dict, List, Set, Tuple

Listener = Tuple[ipaddress._BaseAddress, int]  # address, port
_LISTEN = "0A"  # the state column of /proc/net/tcp*


def process_tree(root: int) -> Set[int]:
    """``root`` and every process descended from it, now."""
    children: Dict[int, List[int]] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                # The command name, in parentheses, may hold spaces.
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue  # gone meanwhile
        children.setdefault(parent, []).append(int(entry))
    tree, waiting = set(), [root]
    while waiting:
        pid = waiting.pop()
        tree.add(pid)
        waiting.extend(children.get(pid, []))
    return tree


def _socket_inodes(pids: Set[int]) -> Set[int]:
    inodes = set()
    for pid in pids:
        try:
            descriptors = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue
        for fd in descriptors:
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(int(target[len("socket:[") : -1]))
    return inodes


def _address(text: str) -> ipaddress._BaseAddress:
    # The kernel prints each 32-bit word in the host's (little-endian) order.
    raw = bytes.fromhex(text)
    raw = b"".join(raw[i : i + 4][::-1] for i in range(0, len(raw), 4))
    address = ipaddress.ip_address(raw)
    mapped = getattr(address, "ipv4_mapped", None)
    return mapped if mapped is not None else address


def _listening_sockets() -> Dict[int, Listener]:
    found: Dict[int, Listener] = {}
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as lines:
            next(lines)  # the header
            for line in lines:
                fields = line.split()
                if fields[3] == _LISTEN:
                    address, port = fields[1].split(":")
                    found[int(fields[9])] = (_address(address), int(port, 16))
    return found


def listeners_of(root: int) -> Set[Listener]:
    """What ``root`` and its descendants listen on, now."""
    inodes = _socket_inodes(process_tree(root))
    return {listener for inode, listener in _listening_sockets().items() if inode in inodes}
