#!/bin/bash
# The raw serial commands against the virtual camera's ASCII mode: send (escapes, --expect, --json,
# scripts, its exit code), a port another program holds, and the interactive terminal in tmux.
source "$(dirname "${BASH_SOURCE[0]}")/cli.sh"

start_camsim --ascii --serial SN-ASCII
port="$CAMSIM_PORT"
pty="$(sed -n 's/^READY //p' "$tmp/camsim.$camsim_count.out")"

# Exchanges one after the other, escapes both ways.
run -p "$port" send 'gain 7\r' 'gain\r' 'echo a\x07\tb\r' --expect '> '
expect_rc 0
[ "$(cat "$tmp/out")" = "$(printf 'OK\n> \n7\n> \na\\x07\\tb\n> ')" ] || fail "$last_command: answers differ"
run --json -p "$port" send 'id\r' 'bogus\r' --expect '> '
expect_rc 0
[ "$(jq -s length "$tmp/out")" = 2 ] || fail "$last_command: not one document per exchange"
[ "$(jq -rs '.[0].answer' "$tmp/out")" = "$(printf 'Brindle CamSim-CL SN-ASCII 1.0.0\r\n> ')" ] || fail "$last_command: id answer"
[ "$(jq -rs '.[1].found' "$tmp/out")" = true ] || fail "$last_command: found"
[ "$(jq -rs '.[1].sent' "$tmp/out")" = "$(printf 'bogus\r')" ] || fail "$last_command: sent"
# Without --expect the answer ends when the line is quiet.
run -p "$port" send 'gain\r'
expect_rc 0
expect_line 7

# --trace: every exchange on stderr, with time, port, direction and bytes.
run --trace -p "$port" send 'gain\r' --expect '> '
expect_rc 0
expect_err "^trace [0-9:.]+ $port TX raw 5 bytes: 67 61 69 6E 0D\$"
expect_err "^trace [0-9:.]+ $port RX raw 5 bytes: 37 0D 0A 3E 20\$"

# The expected text never comes: what came is printed, and the exit code says so.
run -p "$port" send 'id\r' --expect 'READY' --timeout 1000
expect_rc 7
expect_line 'Brindle CamSim-CL SN-ASCII 1.0.0'
expect_err '"READY" did not come within 1000 ms after "id\\r" \(36 bytes came\)'
# A bad escape is refused before anything is sent.
run -p "$port" send 'gain 1\r' 'echo \q'
expect_rc 2
expect_err 'unknown escape \\q'
run -p "$port" send 'gain\r' --expect '> '
expect_line 7

# A script: its own time-outs, an expect without a send, and the line of the first miss.
cat >"$tmp/script" <<'SCRIPT'
# set and read back
send gain 12\r
expect OK
expect > 
timeout 500
send gain\r
expect 13
send id\r
SCRIPT
run -p "$port" send --file "$tmp/script"
expect_rc 7
expect_line OK
expect_line '12'
expect_err 'line 7: "13" did not come within 500 ms'
grep -q Brindle "$tmp/out" && fail "$last_command: the script went on after a miss"
printf 'sned x\n' >"$tmp/bad"
run -p "$port" send --file "$tmp/bad"
expect_rc 2
expect_err 'line 1: unknown word sned'
# A FIFO named as the script is refused at once, not waited on.
mkfifo "$tmp/fifo"
run -p "$port" send --file "$tmp/fifo"
expect_rc 1
expect_err 'cannot read the script'

# The host side at another rate than the camera: nothing intelligible comes, at the right one it does.
start_camsim --ascii --serial SN-FAST --initial-baud 115200 --check-host-baud
fast="$CAMSIM_PORT"
run -p "$fast" send 'id\r' --expect '> ' --timeout 300
expect_rc 7
run -p "$fast" --baud 115200 send 'id\r' --expect '> '
expect_rc 0
expect_line 'Brindle CamSim-CL SN-FAST 1.0.0'

# The terminal reading its lines from a pipe: each is sent; it ends when the input has and the
# line is quiet.
rc=0
printf 'gain 3\ngain\n' | "${brindle_cmd[@]}" -p "$port" terminal --echo >"$tmp/out.raw" 2>"$tmp/err.raw" || rc=$?
tr -d '\r' <"$tmp/out.raw" >"$tmp/out"
last_command="brindle terminal (pipe)"
expect_rc 0
expect_line '>> gain 3\\r'
expect_line 3

if [ "$os" != win32 ]; then
  # Another program holds the tty: its own exit code and message, for send and terminal alike.
  flock --no-fork "$pty" sleep 60 &
  holder=$!
  for ((i = 0; i < 100; i++)); do
    run -p "$port" send 'id\r'
    [ "$rc" -eq 6 ] && break
    sleep 0.05
  done
  expect_rc 6
  expect_err "port $port is in use by another program"
  kill "$holder"
  wait "$holder" 2>/dev/null || true
  run -p "$port" send 'gain\r' --expect '> '
  expect_rc 0

  # The interactive terminal at 80 columns: line editing, history, escapes, a long line, Ctrl-].
  if command -v tmux >/dev/null; then
    sock="brindle-serial-$$"
    tm() { tmux -L "$sock" -f /dev/null "$@"; }
    cleanup_test() { tm kill-server 2>/dev/null || true; }
    tm new-session -d -x 80 -y 24 "${brindle_cmd[*]} -p $port terminal; echo EXIT=\$?; sleep 60"
    # wait_screen <regex>: waits (at most 5 s) until the screen shows a line matching it.
    wait_screen() {
      local i
      for ((i = 0; i < 100; i++)); do
        tm capture-pane -p >"$tmp/screen"
        grep -Eq -- "$1" "$tmp/screen" && return 0
        sleep 0.05
      done
      cat "$tmp/screen" >&2
      fail "terminal: the screen never showed '$1'"
    }
    wait_screen 'Ctrl-\] quits'
    tm send-keys "gxin 42" Left Left Left Left Left BSpace "a" End BSpace "5" Enter
    wait_screen '^OK$'
    grep -qx "gain 45" "$tmp/screen" || { cat "$tmp/screen" >&2; fail "terminal: the edited line is not gain 45"; }
    tm send-keys 'echo \x1b[' Enter
    wait_screen '^\\x1B\[$'
    tm send-keys Up Up Enter
    wait_screen '^> gain 45$'
    tm send-keys "gain" Enter
    wait_screen '^45$'
    long="$(printf 'y%.0s' {1..120})"
    tm send-keys "echo $long"
    wait_screen "^y{79}$"
    tm send-keys Home "Z"
    wait_screen '^> Zecho y'
    tm send-keys C-u C-]
    wait_screen '^EXIT=0$'
  fi
fi
echo "serial commands: all checks passed"
