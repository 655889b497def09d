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

# A rate the camera lacks is refused before anything is sent, whatever the host port offers.
run -p "$port" baud set 921600
expect_rc 1
expect_err 'setting the baud rate to 921600: CAML_STATUS_BAD_PARAMETER \(0x80000004\)'
run -p "$port" baud set highest
expect_rc 0
expect_line 'Baudrate = 115200'
run -p "$port" baud set 115200
expect_rc 0
expect_line 'Baudrate = 115200'
expect_line 'Note = the camera keeps 115200 baud until it is reset or set again'
run -p "$port" baud set 9600
expect_rc 0
expect_line 'Baudrate = 9600'

# The handle's link statistics in info: a clean line (the second run, served from the cache, with no
# rate change), and one that damages every fifth answer, each damaged answer asked for again.
start_camsim --serial SN-CLEAN
clean_port="$CAMSIM_PORT"
start_camsim --serial SN-NOISY --corrupt-every 5
noisy_port="$CAMSIM_PORT"
run -p "$clean_port" info
expect_rc 0
run -p "$clean_port" info
expect_rc 0
expect_line 'LinkExchanges = [1-9][0-9]*'
for counter in Resends Damaged Timeouts Pending RateChanges Losses Reconnects; do expect_line "Link$counter = 0"; done
run --json -p "$noisy_port" info
expect_rc 0
expect_json '.link.exchanges > 0' true
expect_json '.link.damaged > 0' true
expect_json '.link.resends > 0' true
expect_json '.link.timeouts' 0
expect_json '.link.losses' 0
expect_json '.link | keys | join(",")' 'damaged,exchanges,losses,pending,rateChanges,reconnects,resends,timeouts'

# A camera left at another rate by an earlier run: found on its named port, by a scan of every
# port, or at once with --baud; a discovery over several ports at 9600 does not find it.
start_camsim --serial SN-RATE --check-host-baud
rate_port="$CAMSIM_PORT"
run -p "$rate_port" baud set 115200
expect_rc 0
expect_line 'Note = the camera keeps 115200 baud until it is reset or set again'
run -p "$rate_port" info
expect_rc 0
expect_line 'Baudrate = 115200'
run -s SN-RATE
expect_rc 3
expect_err 'no camera found with serial number SN-RATE: .*not every baud rate was probed: `brindle scan` probes every rate'
run -s SN-RATE scan
expect_rc 0
expect_line "0  +$rate_port  +.*SN-RATE"
run --baud 115200 -s SN-RATE list
expect_rc 0
expect_line "0  +$rate_port  +.*SN-RATE"
run --baud 12345 list
expect_rc 2
expect_err 'not a baud rate: 12345'
run -p "$rate_port" baud set 9600
expect_rc 0

# A port another program holds: said so, with its own exit code (Wine lets two processes open
# one COM port, so this is a Linux case).
if [ "$os" != win32 ]; then
  "${brindle_cmd[@]}" -p "$port" watch --seconds 30 >"$tmp/holder.out" 2>&1 &
  holder=$!
  for ((i = 0; i < 200; i++)); do grep -q '^Watching = ' "$tmp/holder.out" && break; sleep 0.05; done
  run -p "$port" info
  expect_rc 6
  expect_err "port $port is in use by another program"
  run --json -p "$port" info
  expect_rc 6
  expect_json '.exitCode' 6
  run -s SN-LINK info
  expect_rc 3
  expect_err "no camera found with serial number SN-LINK: (.*; )?port $port is in use by another program"
  kill -INT "$holder"
  wait "$holder" || true
fi

run -p "$port" timeout 500
expect_rc 0
expect_line 'SerialTimeOut = 500'

# Watching a healthy camera for a second ends well.
run -p "$port" watch --seconds 1
expect_rc 0
expect_line "Watching = $port \(SN-LINK\)"
expect_line 'Connected = true'

# count_of <file> <extended regex> <n>: until n lines of the file match (bounded).
count_of() {
  local i
  for ((i = 0; i < 300; i++)); do
    [ -f "$1" ] && [ "$(tr -d '\r' <"$1" | grep -Ec -- "$2")" -ge "$3" ] && return 0
    sleep 0.05
  done
  fail "fewer than $3 lines matching '$2' in $1"
}
wait_for() { count_of "$1" "$2" 1; }
stamp='[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}'

# Unplugged while watched: the callback's notice with its time, exit 4.
start_camsim --serial SN-LOST
lost_port="$CAMSIM_PORT"
lost_pid="$CAMSIM_PID"
"${brindle_cmd[@]}" -p "$lost_port" --serial-timeout 200 watch --seconds 15 >"$tmp/watch.out" 2>"$tmp/watch.err" &
watch_pid=$!
wait_for "$tmp/watch.out" '^Watching = '
kill -USR1 "$lost_pid"
collect "$watch_pid" "$tmp/watch.out" "$tmp/watch.err" "brindle watch (camera unplugged)"
expect_rc 4
expect_line "Event = $stamp  CAML_EXCEPTION_LINK_LOST \(0x00008001\)"
expect_line 'Connected = false'
expect_err "lost the link to $lost_port \(SN-LOST\)"

# --keep: unplugged, plugged in again, connected again and still watching; Ctrl-C ends it with 130.
# The same with --json on a second camera, once: one JSON object per line as events happen. Each
# watcher is running (its first line is out) before its camera is unplugged.
start_camsim --serial SN-KEEP
keep_port="$CAMSIM_PORT"
keep_pid="$CAMSIM_PID"
start_camsim --serial SN-KEEP-JSON
json_port="$CAMSIM_PORT"
json_cam="$CAMSIM_PID"
"${brindle_cmd[@]}" --json -p "$json_port" --serial-timeout 200 watch --keep --seconds 60 \
  >"$tmp/keep.json" 2>"$tmp/keep-json.err" &
json_pid=$!
"${brindle_cmd[@]}" -p "$keep_port" --serial-timeout 200 watch --keep --seconds 60 >"$tmp/keep.out" 2>"$tmp/keep.err" &
keep_watch=$!
wait_for "$tmp/keep.out" '^Watching = '
wait_for "$tmp/keep.json" '"event":"watching"'
kill -USR1 "$keep_pid" "$json_cam"
wait_for "$tmp/keep.out" "^Event = $stamp  CAML_EXCEPTION_LINK_LOST"
wait_for "$tmp/keep.json" '"event":"CAML_EXCEPTION_LINK_LOST'
kill -USR2 "$keep_pid" "$json_cam"
wait_for "$tmp/keep.out" "^Event = $stamp  reconnected$"
wait_for "$tmp/keep.json" '"event":"reconnected"'
# Still watching: a second loss is seen too.
kill -USR1 "$keep_pid"
count_of "$tmp/keep.out" 'LINK_LOST' 2
kill -USR2 "$keep_pid"
count_of "$tmp/keep.out" 'reconnected$' 2
kill -INT "$keep_watch" "$json_pid"
collect "$keep_watch" "$tmp/keep.out" "$tmp/keep.err" "brindle watch --keep (unplugged twice, Ctrl-C)"
expect_rc 130
[ "$(grep -Ec "^Event = $stamp  CAML_EXCEPTION_LINK_LOST" "$tmp/out")" -eq 2 ] || fail "two losses expected"
[ "$(grep -Ec "^Event = $stamp  reconnected$" "$tmp/out")" -eq 2 ] || fail "two reconnections expected"
expect_line 'Connected = true'
collect "$json_pid" "$tmp/keep.json" "$tmp/keep-json.err" "brindle --json watch --keep (Ctrl-C)"
expect_rc 130
cp "$tmp/out" "$tmp/keep.lines"
[ "$(jq -c . "$tmp/keep.lines" | wc -l)" -eq "$(wc -l <"$tmp/keep.lines")" ] || fail "$last_command: not one JSON object a line"
[ "$(jq -r .event "$tmp/keep.lines" | sed 's/ (0x.*//' | tr '\n' ' ')" = \
  "watching CAML_EXCEPTION_LINK_LOST reconnected end " ] || fail "$last_command: events out of order"
jq -se 'map(select(.event | startswith("CAML_EXCEPTION_LINK_LOST")) | .eventCode) == [32769]' "$tmp/keep.lines" >/dev/null ||
  fail "$last_command: the loss's code"
[ "$(jq -r '.time | test("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\\.[0-9]{3}$")' "$tmp/keep.lines" | sort -u)" = true ] ||
  fail "$last_command: time stamps"
expect_line "\{\"time\":\"[^\"]+\",\"event\":\"watching\",\"port\":\"$json_port\",\"serialNumber\":\"SN-KEEP-JSON\"\}"
tail -n 1 "$tmp/keep.lines" >"$tmp/out"
expect_json '.exitCode' 130
expect_json '.losses' 1
expect_json '.connected' true
echo ok
