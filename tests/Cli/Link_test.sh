#!/bin/bash
# Serial link settings (baud rate, time-out) and watching a camera until its link is lost.
source "$(dirname "${BASH_SOURCE[0]}")/cli.sh"

start_camsim --serial SN-LINK --baud-mask 0x1F
port="$CAMSIM_PORT"

run -p "$port" baud
expect_rc 0
expect_line 'Baudrate = 9600'
expect_line 'SupportedBaudrates = 9600 19200 38400 57600 115200'
run --json -p "$port" baud
expect_rc 0
expect_json '.baudrate' 9600
expect_json '.supportedMask' 31
expect_json '.supportedBaudrates | join(",")' 9600,19200,38400,57600,115200

# A rate the camera lacks: a pty takes 921600 and the camera refuses it (DEVICE_ERROR); Wine's COM
# port does not offer it, so the library refuses it first (BAD_PARAMETER).
run -p "$port" baud set 921600
expect_rc 1
expect_err 'setting the baud rate to 921600: CAML_STATUS_(DEVICE_ERROR \(0x80000100\)|BAD_PARAMETER \(0x80000004\))'
run -p "$port" baud set 115200
expect_rc 0
expect_line 'Baudrate = 115200'
run -p "$port" baud set 9600
expect_rc 0
expect_line 'Baudrate = 9600'

run -p "$port" timeout 500
expect_rc 0
expect_line 'SerialTimeOut = 500'

# Watching a healthy camera for a second ends well.
run -p "$port" watch --seconds 1
expect_rc 0
expect_line "Watching = $port \(SN-LINK\)"
expect_line 'Connected = true'

# Unplugged while watched: the callback's notice, exit 4.
start_camsim --serial SN-LOST
lost_port="$CAMSIM_PORT"
lost_pid="$CAMSIM_PID"
rc=0
"${brindle_cmd[@]}" -p "$lost_port" --serial-timeout 200 watch --seconds 15 >"$tmp/watch.out" 2>"$tmp/watch.err" &
watch_pid=$!
for ((i = 0; i < 200; i++)); do
  grep -q '^Watching = ' "$tmp/watch.out" && break
  sleep 0.05
done
grep -q '^Watching = ' "$tmp/watch.out" || fail "watch did not start"
kill -USR1 "$lost_pid"
wait "$watch_pid" || rc=$?
tr -d '\r' <"$tmp/watch.out" >"$tmp/out"
tr -d '\r' <"$tmp/watch.err" >"$tmp/err"
last_command="brindle watch (camera unplugged)"
expect_rc 4
expect_line 'Event = CAML_EXCEPTION_LINK_LOST \(0x00008001\)'
expect_line 'Connected = false'
expect_err "lost the link to $lost_port \(SN-LOST\)"
echo ok
