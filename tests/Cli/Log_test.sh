#!/bin/bash
# The library's log as brindle drives it: --log writes the run's records (discovery included, also
# when it finds nothing) to the default folder and says where; --log-path puts them in its folder.
source "$(dirname "${BASH_SOURCE[0]}")/cli.sh"

start_camsim --serial SN-LOG
port="$CAMSIM_PORT"

# log_text <file>: the records, without the CR of their CR LF.
log_text() { [ -f "$1" ] || fail "$last_command: no log file $1"; tr -d '\r' <"$1"; }

mkdir -p "$tmp/default" "$tmp/chosen" "$tmp/elsewhere"
cd "$tmp/default"
run --log -p "$port" info
expect_rc 0
expect_err 'brindle: log records go to .*default.RoDAVOdi.Brindle_00\.log'
log_text RoDAVOdi/Brindle_00.log | grep_q "Get Port ID success" || fail "no discovery record"
log_text RoDAVOdi/Brindle_00.log | grep_q "DevID:$port(SN-LOG)" || fail "no record of the camera's handle"

# A discovery that finds nothing still leaves its records; the level option reaches them.
rm -rf RoDAVOdi
run --log --log-level 5 -s NO-SUCH-SERIAL
expect_rc 3
log_text RoDAVOdi/Brindle_00.log | grep_q "start port enum thread.*PortName=\[$port\]" ||
  fail "no Debug record of the probe"

# --log-path: the records in that folder and nowhere else; --json keeps stdout one document.
cd "$tmp/elsewhere"
run --json --log-path "$tmp/chosen" -p "$port" info
expect_rc 0
expect_json '.serialNumber' SN-LOG
expect_err 'brindle: log records go to .*chosen.Brindle_00\.log'
log_text "$tmp/chosen/Brindle_00.log" | grep_q "DevID:$port(SN-LOG)" || fail "no record in the chosen folder"
[ ! -e RoDAVOdi ] || fail "records also went to the default folder"
# Without --log nothing is written.
run -p "$port" info
expect_rc 0
[ ! -e RoDAVOdi ] || fail "a run without --log wrote records"
# A log folder that does not exist yet is made.
run --log-path "$tmp/new/folder" version
expect_rc 0
[ -d "$tmp/new/folder" ] || fail "the log folder was not made"
echo ok
