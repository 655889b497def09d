#!/bin/bash
# Firmware upgrade: progress lines and the received file, --json, a camera that reports an error
# number, and a file that cannot be read.
source "$(dirname "${BASH_SOURCE[0]}")/cli.sh"

head -c 5000 /dev/urandom >"$tmp/firmware.bin"

start_camsim --serial SN-UPG --upgrade-flash-ms 1500 --upgrade-out "$tmp/received.bin"
port="$CAMSIM_PORT"
run -p "$port" upgrade "$tmp/firmware.bin"
expect_rc 0
expect_line 'Progress = 100'
expect_line 'Upgrade done: the camera took all 5000 bytes'
grep -Eq $'\tSN-UPG\tupgrade .*firmware.bin\t.* -> done$' RoDAVOdi/brindle-audit.log || fail "no audit line for the upgrade"
# Plain lines (not a terminal), rising: the transfer's bytes, then the camera's own phase.
sed -n 's/^Progress = //p' "$tmp/out" | sort -n -c || fail "progress went down"
[ "$(sed -n 's/^Progress = //p' "$tmp/out" | wc -l)" -ge 2 ] || fail "expected progress lines"
expect_line 'Phase = transfer'
expect_line 'Phase = camera'
expect_line 'Sent = [0-9]+ of 5000'
cmp -s "$tmp/firmware.bin" "$tmp/received.bin" || fail "the camera received other bytes"

# A fresh camera: after a finished upgrade the camera's progress register still reads 100.
start_camsim --serial SN-UPG-JSON --upgrade-flash-ms 500
run --json -p "$CAMSIM_PORT" upgrade "$tmp/firmware.bin"
expect_rc 0
expect_json '.status' CAML_STATUS_OK
expect_json '.code' 0
expect_json '.progress' 100

# The camera reports error 7 once it reaches 60 percent: exit 5, the number in the status.
start_camsim --serial SN-UPG-ERR --upgrade-flash-ms 1500 --upgrade-error 7@60
run -p "$CAMSIM_PORT" upgrade "$tmp/firmware.bin"
expect_rc 5
expect_line 'Status = error number 7 from the camera \(0x00000007\)'
expect_err 'upgrade of .* failed: error number 7 from the camera \(0x00000007\): .*\(last phase: camera phase 60 \(file sent\); camera error number 7 seen in phase 60\)'
start_camsim --serial SN-UPG-ERR2 --upgrade-flash-ms 1500 --upgrade-error 7@60
run --json -p "$CAMSIM_PORT" upgrade "$tmp/firmware.bin"
expect_rc 5
expect_json '.code' 7
expect_json '.exitCode' 5
expect_json '.phase | test("^camera phase")' true
# The same camera again and again: the same outcome, the same exit code.
for attempt in 1 2 3; do
  run -p "$CAMSIM_PORT" upgrade "$tmp/firmware.bin"
  expect_rc 5
done

# An error number during the transfer, which the library passes over: the upgrade goes nowhere,
# and the message that ends it names the phase and the camera's number.
start_camsim --serial SN-UPG-STUCK --upgrade-error 3@20
run -p "$CAMSIM_PORT" upgrade "$tmp/firmware.bin" --max-time 4
expect_rc 1
expect_err 'did not finish within 4 s \(last phase: transfer at [0-9]+% .*; camera error number 3 seen in phase 20\)'

run -p "$port" upgrade "$tmp/no-such-file.bin"
expect_rc 1
expect_err 'cannot open'
# A FIFO is refused at once, not waited on.
mkfifo "$tmp/firmware.fifo"
run -p "$port" upgrade "$tmp/firmware.fifo"
expect_rc 1
expect_err 'not a regular file'
: >"$tmp/empty.bin"
run -p "$port" upgrade "$tmp/empty.bin"
expect_rc 1
expect_err 'CAML_STATUS_FILE_ERROR \(0x8000000F\)'

# --max-time is wall time, discovery and connect included. A first connect fetches the XML at 9600
# baud and takes longer than the limit; with the XML in the cache the limit ends the transfer. The
# outcome says which limit ended the run and how far it got.
head -c 60000 /dev/urandom >"$tmp/firmware60.bin"
check_max_time() {  # <expected reason>
  run -p "$CAMSIM_PORT" upgrade "$tmp/firmware60.bin" --max-time 3 --keep-baud
  expect_rc 1
  expect_err "the upgrade did not finish within 3 s \($1\)"
}
start_camsim --serial SN-UPG-SLOW --line-rate
check_max_time 'still finding and connecting the camera'
# The cache filled by a fast camera of the same serial number spares the slow fetch.
start_camsim --serial SN-UPG-SLOW2
run -p "$CAMSIM_PORT" info
expect_rc 0
kill "$CAMSIM_PID"
start_camsim --serial SN-UPG-SLOW2 --line-rate --upgrade-out "$tmp/cut60.bin"
check_max_time 'last phase: transfer at [0-9]+% \([0-9]+ of 60000 bytes sent\)'
# Ended mid-transfer: the camera never got the whole file.
sent="$(sed -n 's/.*(\([0-9]*\) of 60000 bytes sent).*/\1/p' "$tmp/err")"
[ -n "$sent" ] && [ "$sent" -lt 60000 ] || fail "$last_command: $sent of 60000 bytes sent"
[ ! -e "$tmp/cut60.bin" ] || fail "$last_command: the camera received the whole file"

# By default the file goes at the fastest rate both ends support (at 9600 baud these 60000 bytes
# take over a minute), and the link is back at 9600 afterwards.
start_camsim --serial SN-UPG-FAST --line-rate --check-host-baud --upgrade-out "$tmp/received60.bin"
run -p "$CAMSIM_PORT" upgrade "$tmp/firmware60.bin" --max-time 30
expect_rc 0
cmp -s "$tmp/firmware60.bin" "$tmp/received60.bin" || fail "the camera received other bytes"
run -p "$CAMSIM_PORT" baud
expect_rc 0
expect_line 'Baudrate = 9600'

# The bar on a terminal (tmux, 80 and 50 columns; under Wine its console on the terminal): one
# line that fits the width at every redraw, bytes and time left during the transfer, the camera's
# phase after it.
if command -v tmux >/dev/null; then
  tmux_sockets=()
  cleanup_test() { local s; for s in "${tmux_sockets[@]}"; do tmux -L "$s" kill-server 2>/dev/null || true; done; }
  head -c 80000 /dev/urandom >"$tmp/firmware80.bin"
  declare -A bar_port
  for cols in 80 50; do
    # Slow answers stretch the transfer over several polls; a first connect fills the XML cache.
    start_camsim --serial "SN-BAR-$cols" --delay-ms 60 --upgrade-flash-ms 1500
    bar_port[$cols]="$CAMSIM_PORT"
    run -p "$CAMSIM_PORT" info
    expect_rc 0
  done
  for cols in 80 50; do
    tmux_sockets+=("brindle-test-$$-$cols")
    tmux -L "brindle-test-$$-$cols" -f /dev/null new-session -d -x "$cols" -y 12 \
      "${brindle_cmd[*]} -p ${bar_port[$cols]} upgrade $tmp/firmware80.bin; echo EXIT=\$?; sleep 120"
  done
  # Both terminals are watched together, since both upgrades run at once.
  declare -A transfer camera done
  for ((i = 0; i < 600; i++)); do
    for cols in 80 50; do
      [ "${done[$cols]:-0}" = 1 ] && continue
      tmux -L "brindle-test-$$-$cols" capture-pane -p | sed '/^$/d' >"$tmp/pane.$cols"
      if grep -q '^EXIT=' "$tmp/pane.$cols"; then done[$cols]=1; continue; fi
      # The end, being written: the full bar, then the status line.
      grep -Eq '^Camera  \[#+\] 100%|^Upgrade done' "$tmp/pane.$cols" && continue
      last_command="upgrade on a $cols-column terminal"
      [ "$(wc -l <"$tmp/pane.$cols")" -le 1 ] ||
        { cat "$tmp/pane.$cols" >&2; fail "$last_command: the bar took more than one line"; }
      [ -s "$tmp/pane.$cols" ] || continue
      line="$(cat "$tmp/pane.$cols")"
      [ "${#line}" -lt "$cols" ] || fail "$last_command: a line of ${#line} columns: $line"
      if [[ "$line" =~ ^Sending\ \[[#-]+\]\ +[0-9]+% ]]; then transfer[$cols]=bar; fi
      if [[ "$line" =~ ^Sending.*\ of\ 78\.1\ KiB,\ [0-9]+:[0-9]{2}\ left$ ]]; then transfer[$cols]=left; fi
      if [[ "$line" =~ ^Camera\ \ \[[#-]+\]\ +[0-9]+% ]]; then camera[$cols]=1; fi
    done
    [ "${done[80]:-0}" = 1 ] && [ "${done[50]:-0}" = 1 ] && break
    sleep 0.05
  done
  for cols in 80 50; do
    [ "${done[$cols]:-0}" = 1 ] || fail "upgrade on $cols columns did not end"
    [[ "$(sed -n 1p "$tmp/pane.$cols")" =~ ^Camera\ \ \[#+\]\ 100% ]] ||
      { cat "$tmp/pane.$cols" >&2; fail "$cols columns: the bar does not end at 100%"; }
    [ "$(sed -n 2p "$tmp/pane.$cols")" = 'Upgrade done: the camera took all 80000 bytes' ] || fail "$cols columns: no line saying it is done"
    [ "$(sed -n 3p "$tmp/pane.$cols")" = 'EXIT=0' ] || fail "$cols columns: exit code"
    [ "${camera[$cols]:-0}" = 1 ] || fail "$cols columns: the camera's phase was not shown"
  done
  # 80 columns have room for the bytes and the time left; 50 keep the bar and drop the detail.
  [ "${transfer[80]:-}" = left ] || fail "80 columns: no transfer line with the time left"
  [ -n "${transfer[50]:-}" ] || fail "50 columns: no transfer line with its bar"
fi
echo ok
