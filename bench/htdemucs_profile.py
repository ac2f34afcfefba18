#!/usr/bin/python3
"""The time per operator type of one ONNX Runtime profile (the JSON file
that EnableProfiling writes), largest first, as shares of all kernels:

    htdemucs_profile.py PROFILE.json

Only the kernels' own time counts ("<node>_kernel_time" events); the
runtime's bookkeeping between them is the rest of the run's wall time."""
import collections
import json
import sys


def main(path):
    with open(path) as f:
        events = json.load(f)
    per_op, count = collections.Counter(), collections.Counter()
    for e in events:
        if e.get("cat") == "Node" and e.get("name", "").endswith("_kernel_time"):
            op = e.get("args", {}).get("op_name", "?")
            per_op[op] += e["dur"]
            count[op] += 1
    total = sum(per_op.values())
    print(f"kernels: {total / 1e6:.3f} s in {sum(count.values())} nodes")
    for op, us in per_op.most_common():
        print(f"  {op:24s} {us / 1e6:7.3f} s  {100 * us / total:5.1f} %  ({count[op]} nodes)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
