#!/bin/bash
# The package installs as the README says: pip install --no-index ./python in a fresh virtual
# environment (no system site packages, no index), leaving the checkout exactly as it was; and the
# wheel that carries the library installs and finds it without BRINDLE_LIBRARY. Both installs run
# against a virtual camera.
#   install_test.sh PYTHON BUILD_DIR     (BRINDLE_LIBRARY and BRINDLE_CAMSIM set by the caller)
set -euo pipefail
python="$1"
build="$2"
src="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$build/test-tmp/python-install"
rm -rf "$work"
mkdir -p "$work"
# What a user's pip does: caches of compiled files included.
unset PYTHONDONTWRITEBYTECODE
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_CACHE_DIR="$work/pip-cache"

# Everything but the tests and compiled caches: other Python tests of the same run may import the
# package from the checkout and leave caches there; the build backend's own cache place is a file, so
# that Python cannot write one for it.
snapshot() {
  (cd "$src" && find . \( -path ./tests -o -name __pycache__ -type d \) -prune -o -type f -printf '%p %s %T@\n' \
     -o -printf '%p\n' | sort)  # folders by name: their times change when a cache folder appears
}
[ -f "$src/_build/__pycache__" ] || { echo "python/_build/__pycache__ must stay a file"; exit 1; }
before="$(snapshot)"
"$python" -m venv "$work/venv"
"$work/venv/bin/pip" install -q "$src"
after="$(snapshot)"
if [ "$before" != "$after" ]; then
  echo "the install changed the checkout:"; diff <(echo "$before") <(echo "$after") || true; exit 1
fi

camsim_out="$work/camsim.out"
"$BRINDLE_CAMSIM" --exit-with-parent --serial PIP-1 >"$camsim_out" 2>&1 &
cam=$!
trap 'kill $cam 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q '^READY ' "$camsim_out" && break; sleep 0.1; done
port="$(sed -n 's/^READY //p' "$camsim_out")"
[ -n "$port" ] || { echo "camera did not start"; cat "$camsim_out"; exit 1; }
export BRINDLE_SERIAL_PORTS="$port" ALLUSERSPROFILE="$work/profile"

cd "$work"  # nothing from the source folder on sys.path
out="$("$work/venv/bin/brindle-py" list)"
echo "$out"
grep -q "PIP-1" <<<"$out"
"$work/venv/bin/python" -c 'import brindle, pathlib; assert "venv" in pathlib.Path(brindle.__file__).parts, brindle.__file__'
echo "source install works"

wheel="$(ls "$build"/python-dist/brindle-*.whl)"
"$python" -m venv "$work/venv-wheel"
"$work/venv-wheel/bin/pip" install -q "$wheel"
library="$BRINDLE_LIBRARY"
unset BRINDLE_LIBRARY
out="$(LD_LIBRARY_PATH= "$work/venv-wheel/bin/python" -c '
import brindle, brindle._lib as l, os
print(brindle.discover()[0].serial)
print(l.lib()._name)')"
echo "$out"
grep -q "^PIP-1$" <<<"$out"
grep -q "venv-wheel/.*/brindle/libBrindle.so$" <<<"$out"
cmp "$library" "$(tail -1 <<<"$out")"
echo "wheel with the library works"
