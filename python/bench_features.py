"""Cost of a cached feature get from Python against one bare ctypes call of a trivial export, with
the virtual camera behind the feature:

    BRINDLE_LIBRARY=... BRINDLE_CAMSIM=... python3 python/bench_features.py [FEATURE]

Prints "RATIO python.feature_get_vs_ctypes_call <value> (goal <= 2)". Both figures are the best of
several timed rounds, taken in the same process."""
from __future__ import annotations

import os
import subprocess
import sys
import tempfile
import timeit
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import brindle  # noqa: E402
from brindle import _lib  # noqa: E402


def best(stmt, number: int, rounds: int = 7) -> float:
    return min(timeit.repeat(stmt, number=number, repeat=rounds)) / number


def main() -> int:
    feature = sys.argv[1] if len(sys.argv) > 1 else "Width"
    camsim = os.environ.get("BRINDLE_CAMSIM", "brindle-camsim")
    with tempfile.TemporaryDirectory() as tmp:
        os.environ["ALLUSERSPROFILE"] = tmp
        cam_proc = subprocess.Popen([camsim, "--exit-with-parent", "--serial", "BENCH-PY"], stdout=subprocess.PIPE,
                                    text=True, cwd=tmp)
        try:
            line = cam_proc.stdout.readline() if cam_proc.stdout else ""
            if not line.startswith("READY "):
                print("brindle-camsim did not start", file=sys.stderr)
                return 1
            port = line.split(" ", 1)[1].strip()
            os.environ["BRINDLE_SERIAL_PORTS"] = port
            with brindle.Camera(port) as cam:
                features = cam.features
                features[feature]  # described, cached
                version = _lib.lib().OX_CamL_GetSDKVersion
                n = 20000
                bare = best(version, n)
                get = best(lambda: features[feature], n)
            print("python: bare ctypes call %.0f ns, cached feature get %.0f ns" % (bare * 1e9, get * 1e9))
            print("RATIO python.feature_get_vs_ctypes_call %.3f (goal <= 2)" % (get / bare))
        finally:
            cam_proc.terminate()
            cam_proc.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
