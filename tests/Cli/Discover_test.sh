#!/bin/bash
# Discovery and choosing a camera: the table, --json, ports, version, by port or serial number,
# ambiguous and missing cameras, and command-line errors.
source "$(dirname "${BASH_SOURCE[0]}")/cli.sh"

start_camsim --serial SN-ALPHA --model "Model A" --manufacturer "Acme Vision" --version 2.1.0
port_a="$CAMSIM_PORT"
start_camsim --serial SN-BETA --model "Model B"
port_b="$CAMSIM_PORT"

run version
expect_rc 0
expect_line 'SdkVersion = 4\.4\.1\.2 \(0x04040102\)'
expect_line 'DriverVersion = 0'

run ports
expect_rc 0
expect_line "$port_a"
expect_line "$port_b"
run --json ports
expect_rc 0
[ "$(json "[.ports[] | select(. == \"$port_a\" or . == \"$port_b\")] | length")" = 2 ] || fail "ports --json"

# Limited to one port: exactly that camera, in the table and in JSON.
run -p "$port_a"
expect_rc 0
expect_line '#  +Port +Manufacturer +Model +Family +Version +Serial'
expect_line "0  +$port_a  +Acme Vision  +Model A  +VirtualCamera  +2\.1\.0  +SN-ALPHA"
[ "$(wc -l <"$tmp/out")" -eq 2 ] || fail "one camera expected in the table"
run --json -p "$port_a" list
expect_rc 0
expect_json '.devices | length' 1
expect_json '.devices[0].port' "$port_a"
expect_json '.devices[0].manufacturer' 'Acme Vision'
expect_json '.devices[0].model' 'Model A'
expect_json '.devices[0].version' '2.1.0'
expect_json '.devices[0].serialNumber' 'SN-ALPHA'

# Choosing: by serial number among both; refusing to guess between two; nothing that matches.
run -s SN-BETA list
expect_rc 0
expect_line "0  +$port_b  +.*  +SN-BETA"
[ "$(wc -l <"$tmp/out")" -eq 2 ] || fail "one camera expected in the table"
run info
expect_rc 3
expect_err 'cameras match; choose one with --port or --serial'
run -s NO-SUCH-SERIAL info
expect_rc 3
expect_err 'no camera found with serial number NO-SUCH-SERIAL'
run -p "$port_a" -s SN-BETA info
expect_rc 3
run -p /dev/no-such-port info
expect_rc 3
expect_err 'no camera found on port /dev/no-such-port'

# The command line itself is wrong: exit 2, nothing on stdout.
for args in "read" "--log-level 9 version" "baud set 12345" "read 0x10 0" "read zz" "write 0x10 abc" \
            "frobnicate"; do
  # shellcheck disable=SC2086
  run -p "$port_a" $args
  expect_rc 2
  [ ! -s "$tmp/out" ] || fail "$last_command: stdout not empty"
done
run --help
expect_rc 0
expect_line '  4    watch: the camera link was lost'
echo ok
