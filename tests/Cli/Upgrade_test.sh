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
expect_line 'Status = CAML_STATUS_OK \(0x00000000\)'
# Plain lines (not a terminal), rising.
sed -n 's/^Progress = //p' "$tmp/out" | sort -n -c || fail "progress went down"
[ "$(sed -n 's/^Progress = //p' "$tmp/out" | wc -l)" -ge 2 ] || fail "expected progress lines"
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
expect_line 'Status = camera error 7 \(0x00000007\)'
expect_err 'upgrade of .* failed: camera error 7'
start_camsim --serial SN-UPG-ERR2 --upgrade-flash-ms 1500 --upgrade-error 7@60
run --json -p "$CAMSIM_PORT" upgrade "$tmp/firmware.bin"
expect_rc 5
expect_json '.code' 7

run -p "$port" upgrade "$tmp/no-such-file.bin"
expect_rc 1
expect_err 'cannot open'
: >"$tmp/empty.bin"
run -p "$port" upgrade "$tmp/empty.bin"
expect_rc 1
expect_err 'CAML_STATUS_FILE_ERROR \(0x8000000F\)'
echo ok
