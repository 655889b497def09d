# Shared part of the end-to-end tests of brindle against the virtual camera; sourced by the
# *_test.sh files of this folder, which ctest runs as: bash <test> <build dir> <source dir>.
# On a Windows build brindle.exe runs under Wine and reaches the camera's pty as a COM port.
set -euo pipefail
build="$1"
src="$2"
os="${BRINDLE_TARGET_OS:-posix}"
mkdir -p "$build/test-tmp"
tmp="$(mktemp -d "$build/test-tmp/cli.XXXXXX")"
# brindle's relative files (the default log folder) land in the test's own directory.
cd "$tmp"
camsim_pids=()
# The XML cache of the cameras these tests connect to stays in the test's own directory.
[ "$os" = win32 ] || export ALLUSERSPROFILE="$tmp"
com_links=()
# Each camera's port is a link of its own in a short folder (port names have a fixed room): a pty
# number goes to the next camera once one ends, and a process still probing it would meet another
# test's camera.
ports_dir=""

cleanup() {
  local pid link
  if declare -F cleanup_test >/dev/null; then cleanup_test; fi
  for pid in "${camsim_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${camsim_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for link in "${com_links[@]}"; do rm -f "$link"; done
  [ -n "$ports_dir" ] && rm -rf "$ports_dir"
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -f "$tmp/out" ] && { echo "--- stdout:" >&2; cat "$tmp/out" >&2; }
  [ -f "$tmp/err" ] && { echo "--- stderr:" >&2; cat "$tmp/err" >&2; }
  exit 1
}

if [ "$os" = win32 ]; then
  native_bin="$(sed -n 's/^BRINDLE_NATIVE_BIN:PATH=//p' "$build/CMakeCache.txt")"
  camsim="$native_bin/brindle-camsim"
  export WINEPREFIX="${WINEPREFIX:-$build/wineprefix}"
  export WINEDEBUG=-all
  brindle_cmd=("$src/scripts/wine-run" "$build/bin/brindle.exe")
else
  camsim="$build/bin/brindle-camsim"
  brindle_cmd=("$build/bin/brindle")
fi
[ -x "$camsim" ] || fail "no virtual camera at $camsim"

# start_camsim [camsim options]: starts a virtual camera and waits until it answers. Sets
# CAMSIM_PORT (the identifier brindle uses), CAMSIM_PID, and adds the port to BRINDLE_SERIAL_PORTS.
camsim_count=0
start_camsim() {
  camsim_count=$((camsim_count + 1))
  local out="$tmp/camsim.$camsim_count.out"
  : >"$out"
  if [ -z "$ports_dir" ]; then
    local base="${TMPDIR:-/tmp}"
    [ "${#base}" -le 16 ] || base=/tmp
    ports_dir="$(mktemp -d "$base/brindle-ports.XXXXXX")"
  fi
  local link="$ports_dir/cam$camsim_count"
  "$camsim" --exit-with-parent --link "$link" "$@" >"$out" 2>&1 &
  CAMSIM_PID=$!
  camsim_pids+=("$CAMSIM_PID")
  local i pty=""
  for ((i = 0; i < 200; i++)); do
    pty="$(sed -n 's/^READY //p' "$out" || true)"
    [ -n "$pty" ] && break
    kill -0 "$CAMSIM_PID" 2>/dev/null || { cat "$out" >&2; fail "brindle-camsim $* exited"; }
    sleep 0.05
  done
  [ -n "$pty" ] || fail "brindle-camsim $* did not get ready"
  if [ "$os" = win32 ]; then
    # A COM name of our own: ln refuses a name another test holds. COM140..COM255 are the shell
    # tests'; the C++ fixture takes its numbers below them.
    local n
    mkdir -p "$WINEPREFIX/dosdevices"
    for ((n = 140 + ($$ + camsim_count) % 116; ; n++)); do
      [ "$n" -gt 255 ] && n=140
      if ln -s "$link" "$WINEPREFIX/dosdevices/com$n" 2>/dev/null; then break; fi
    done
    com_links+=("$WINEPREFIX/dosdevices/com$n")
    CAMSIM_PORT="COM$n"
  else
    CAMSIM_PORT="$link"
  fi
  export BRINDLE_SERIAL_PORTS="${BRINDLE_SERIAL_PORTS:+$BRINDLE_SERIAL_PORTS;}$CAMSIM_PORT"
}

# run [brindle arguments]: runs brindle; stdout in $tmp/out, stderr in $tmp/err, exit code in $rc.
run() {
  rc=0
  "${brindle_cmd[@]}" "$@" >"$tmp/out.raw" 2>"$tmp/err.raw" || rc=$?
  tr -d '\r' <"$tmp/out.raw" >"$tmp/out"
  tr -d '\r' <"$tmp/err.raw" >"$tmp/err"
  last_command="brindle $*"
}

# collect <pid> <stdout file> <stderr file> <description>: waits for a brindle started in the
# background and takes its outcome as run does.
collect() {
  rc=0
  wait "$1" || rc=$?
  tr -d '\r' <"$2" >"$tmp/out"
  tr -d '\r' <"$3" >"$tmp/err"
  last_command="$4"
}

# grep_q <grep arguments>: grep -q for the end of a pipe. grep -q stops at the first match, and the
# writer's broken pipe then fails the whole pipe under pipefail; this reads its input to the end.
grep_q() { grep "$@" >/dev/null; }

expect_rc() { [ "$rc" -eq "$1" ] || fail "$last_command: exit $rc, expected $1"; }
# expect_line <extended regex>: some whole line of stdout matches.
expect_line() { grep -Eqx -- "$1" "$tmp/out" || fail "$last_command: no line matching '$1'"; }
expect_err() { grep -Eq -- "$1" "$tmp/err" || fail "$last_command: stderr does not match '$1'"; }
expect_no_err() { [ ! -s "$tmp/err" ] || fail "$last_command: unexpected stderr"; }
# json <jq filter>: the filter's value from stdout, which must be one valid JSON document.
json() {
  jq -e . "$tmp/out" >/dev/null 2>&1 || fail "$last_command: stdout is not JSON"
  jq -r "$1" "$tmp/out"
}
expect_json() {
  local got
  got="$(json "$1")"
  [ "$got" = "$2" ] || fail "$last_command: $1 is '$got', expected '$2'"
}
