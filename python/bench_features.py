"""Cost of a cached integer feature get from Python (cam.features[name]) against bare ctypes calls,
with the virtual camera behind the feature:

    BRINDLE_LIBRARY=... BRINDLE_CAMSIM=... python3 python/bench_features.py [FEATURE]

Prints two ratios, each figure the best of several timed rounds in the same process:
  python.feature_get_vs_ctypes_call     against one bare ctypes call of the same export
                                        (Brindle_GetInteger), what every ctypes binding pays: the
                                        package's own layers (goal <= 2);
  python.feature_get_vs_version_call    against a bare call of the version query, which includes
                                        the library's own cost of a feature get (for information)."""
from __future__ import annotations

import os
import subprocess
import sys
import tempfile
import timeit
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import ctypes  # noqa: E402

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
                lib = _lib.lib()
                version = lib.OX_CamL_GetSDKVersion
                get_integer = lib.Brindle_GetInteger
                handle = cam._handle
                encoded = feature.encode()

                def bare_get() -> None:
                    out = ctypes.c_int64()
                    get_integer(handle, encoded, ctypes.byref(out))

                n = 20000
                bare_version = best(version, n)
                bare = best(bare_get, n)
                get = best(lambda: features[feature], n)
            print("python: version call %.0f ns, bare Brindle_GetInteger call %.0f ns, features[%r] %.0f ns" %
                  (bare_version * 1e9, bare * 1e9, feature, get * 1e9))
            print("RATIO python.feature_get_vs_ctypes_call %.3f (goal <= 2)" % (get / bare))
            print("RATIO python.feature_get_vs_version_call %.3f (for information)" % (get / bare_version))
        finally:
            cam_proc.terminate()
            cam_proc.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
