#!/bin/bash
# pip installs the package offline from the source folder into a fresh virtual environment, and the
# installed package and its command run against a virtual camera.
#   install_test.sh PYTHON BUILD_DIR     (BRINDLE_LIBRARY and BRINDLE_CAMSIM set by the caller)
set -euo pipefail
python="$1"
build="$2"
src="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$build/test-tmp/python-install"
rm -rf "$work"
mkdir -p "$work"
# A copy, so that the build leaves nothing in the source tree.
cp -r "$src" "$work/src"
rm -rf "$work/src/tests"
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install -q --no-build-isolation --no-index "$work/src"

camsim_out="$work/camsim.out"
"$BRINDLE_CAMSIM" --exit-with-parent --serial PIP-1 >"$camsim_out" 2>&1 &
cam=$!
trap 'kill $cam 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q '^READY ' "$camsim_out" && break; sleep 0.1; done
port="$(sed -n 's/^READY //p' "$camsim_out")"
[ -n "$port" ] || { echo "camera did not start"; cat "$camsim_out"; exit 1; }
export BRINDLE_SERIAL_PORTS="$port" ALLUSERSPROFILE="$work/profile"

cd "$work"  # nothing from the source folder on sys.path
out="$("$work/venv/bin/python" -m brindle list)"
echo "$out"
grep -q "PIP-1" <<<"$out"
"$work/venv/bin/python" -c 'import brindle, pathlib; assert "venv" in pathlib.Path(brindle.__file__).parts, brindle.__file__'
echo "installed package works"
