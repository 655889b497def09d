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

# Settings that add ports but name nothing usable: warnings on stderr (a list in JSON), the ports
# that are there still listed.
mkdir -p "$tmp/clser-none" "$tmp/clser-bad"
if [ "$os" = win32 ]; then
  broken=clserbroken.dll
  missing_port=COM9998
else
  broken=libclserbroken.so
  missing_port=/dev/no-such-tty
fi
echo "not a library" >"$tmp/clser-bad/$broken"
saved_ports="$BRINDLE_SERIAL_PORTS"
export BRINDLE_SERIAL_PORTS="$BRINDLE_SERIAL_PORTS;$missing_port"
for setting in "$tmp/no-such-folder" "$tmp/clser-none" "$tmp/clser-bad"; do
  export CLSERIALPATH="$setting"
  run ports
  expect_rc 0
  expect_line "$port_a"
  expect_err "warning: BRINDLE_SERIAL_PORTS names $missing_port, which does not exist"
  case "$setting" in
    */no-such-folder) expect_err "warning: CLSERIALPATH names $setting, which is no folder" ;;
    */clser-none) expect_err "warning: CLSERIALPATH folder $setting holds no loadable Camera Link serial library \(.*, none found\)" ;;
    */clser-bad)
      expect_err "warning: CLSERIALPATH: $broken does not load: .*; its ports are left out"
      expect_err "warning: CLSERIALPATH folder $setting holds no loadable" ;;
  esac
done
run --json ports
expect_rc 0
expect_json '.warnings | length' 3
unset CLSERIALPATH
export BRINDLE_SERIAL_PORTS="$saved_ports"
run ports
expect_rc 0
expect_no_err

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
expect_err '2 cameras match; choose one with --port, --serial or --name'
run -s NO-SUCH-SERIAL info
expect_rc 3
expect_err 'no camera found with serial number NO-SUCH-SERIAL'
run -p "$port_a" -s SN-BETA info
expect_rc 3
expect_err "no camera found on port $port_a with serial number SN-BETA: the camera there has serial number SN-ALPHA"
# Nothing found: the documented exit code, as text and as one JSON document.
run -s NO-SUCH-SERIAL
expect_rc 3
expect_err "no camera found with serial number NO-SUCH-SERIAL: .*camera SN-ALPHA answered on $port_a at 9600 baud"
expect_err 'not every baud rate was probed: `brindle scan` probes every rate on every port'
[ ! -s "$tmp/out" ] || fail "no table expected without a camera"
run --json -s NO-SUCH-SERIAL list
expect_rc 3
expect_json '.exitCode' 3
# Other tests may be probing a native port at this moment; it is then named as in use, after this.
expect_json '.error | startswith("no camera found with serial number NO-SUCH-SERIAL")' true

# By the user-defined name the probe reads: its column and field, a name two cameras share refused
# naming both, and a name with another key that does not fit it.
start_camsim --serial SN-LEFT --user-name "Left Side"
port_left="$CAMSIM_PORT"
start_camsim --serial SN-TWIN-1 --user-name Twin
start_camsim --serial SN-TWIN-2 --user-name Twin
run -n "Left Side" info
expect_rc 0
expect_line "Port = $port_left"
expect_line 'SerialNumber = SN-LEFT'
expect_line 'UserDefinedName = Left Side'
run --json -p "$port_a" info
expect_rc 0
expect_json '.userDefinedName' ''
run -p "$port_left"
expect_rc 0
expect_line '#  +Port +Manufacturer +Model +Family +Version +Serial +Name'
expect_line "0  +$port_left  +.*  +SN-LEFT  +Left Side"
run --json -n Twin list
expect_rc 0
expect_json '[.devices[].serialNumber] | sort | join(",")' 'SN-TWIN-1,SN-TWIN-2'
expect_json '[.devices[].userDefinedName] | unique | join(",")' 'Twin'
while IFS='|' read -r args pattern; do
  eval "run $args"
  expect_rc 3
  expect_err "$pattern"
done <<EOF
-n Twin info|2 cameras are named Twin: .*serial number SN-TWIN-.*serial number SN-TWIN-
-n Nobody info|no camera found named Nobody: .*camera SN-LEFT answered on $port_left
-n "Left Side" -s SN-ALPHA info|no camera found with serial number SN-ALPHA named Left Side: the camera there has serial number SN-LEFT
-p "$port_a" -n "Left Side" info|no camera found on port $port_a named Left Side: camera SN-ALPHA answered on $port_a
EOF

# A port without a camera says what its probe heard there, in text and in JSON; a named port is
# probed at every rate, so no scan is suggested.
start_camsim --serial SN-SLOW --pending-ms 2000 --pending-count 100
port_slow="$CAMSIM_PORT"
start_camsim --serial SN-GARBLED --corrupt-every 1
port_damaged="$CAMSIM_PORT"
start_camsim --serial SN-GONE
port_silent="$CAMSIM_PORT"
kill -USR1 "$CAMSIM_PID"
# The slow camera first: it is still busy with the probe's command for two seconds afterwards.
while IFS='|' read -r command which pattern; do
  run -p "$which" "$command"
  expect_rc 3
  expect_err "^brindle: no camera found on port $which: $pattern"
  grep -q 'not every baud rate' "$tmp/err" && fail "$last_command: a scan suggested for one port"
done <<EOF
list|$port_slow|the camera on $port_slow only asked for more time \([0-9]+ pending acknowledges\) and never answered
info|$port_damaged|something answered on $port_damaged but every answer was damaged: check the cable and the baud rate
info|$port_silent|nothing answered on $port_silent at 9600 19200 38400 57600 115200
EOF
run --json -p "$port_damaged" list
expect_rc 3
expect_json '.exitCode' 3
expect_json '.devices | length' 0
expect_json '.ports | length' 1
expect_json '.ports[0].outcome' damaged
expect_json '.ports[0].damaged > 0' true
expect_json '.ports[0].ratesProbed | length > 1' true
expect_json '.ports[0].text | test("every answer was damaged: check the cable and the baud rate")' true

# Port names: an unknown one says so and points at the port list; other names of a listed port
# find its camera under the listed name.
if [ "$os" = win32 ]; then unknown=COM9999; else unknown=/dev/no-such-port; fi
run -p "$unknown" info
expect_rc 3
expect_err "unknown port $unknown: .*see .brindle ports."
run --json -p "$unknown" info
expect_rc 3
expect_json '.exitCode' 3
if [ "$os" = win32 ]; then
  other_name="$(echo "$port_a" | tr 'A-Z' 'a-z')"  # COM names compare without case
else
  other_name="$tmp/camera-link"  # a symlink and the device behind it are one port
  ln -s "$port_a" "$other_name"
fi
run -p "$other_name"
expect_rc 0
expect_line "0  +$port_a  +Acme Vision  +Model A  +.*SN-ALPHA"
run -p "$other_name" -s SN-ALPHA info
expect_rc 0
expect_line "Port = $port_a"

# The command line itself is wrong: exit 2, nothing on stdout; with --json, one document there.
for args in "read" "--log-level 9 version" "baud set 12345" "read 0x10 0" "read zz" "write 0x10 abc" \
            "frobnicate" "timeout 0" "timeout 60001" "--serial-timeout 0 info" "upgrade x.bin --max-time 0"; do
  # shellcheck disable=SC2086
  run -p "$port_a" $args
  expect_rc 2
  [ ! -s "$tmp/out" ] || fail "$last_command: stdout not empty"
  # shellcheck disable=SC2086
  run --json -p "$port_a" $args
  expect_rc 2
  expect_json '.exitCode' 2
done
# A time-out outside the library's range is refused with the range, before any port is opened.
run -p "$port_a" timeout 0
expect_err 'the serial time-out must be 1 to 60000 ms'
run --log -p "$port_a" timeout 0
expect_rc 2
[ ! -e RoDAVOdi ] || fail "a refused command line started the logger"
# A mistyped command: the nearest one, at the level where it was typed.
run inof
expect_rc 2
expect_err "unknown command 'inof'; did you mean 'info'\?"
run -p "$port_a" baud sett 9600
expect_rc 2
expect_err "unknown command 'sett'; did you mean 'set'\?"
run frobnicate
expect_err "unknown command 'frobnicate' \(see .brindle --help.\)"

run --help
expect_rc 0
expect_line '  4    the link to the camera was lost'
expect_line '  6    the port is in use by another program'
# One table: the codes --help lists are the README's.
help_codes="$(sed -n 's/^  \([0-9]\{1,3\}\)  .*/\1/p' "$tmp/out" | sort -n | tr '\n' ' ')"
readme_codes="$(sed -n 's/^| \([0-9]\{1,3\}\) .*/\1/p' "$src/README.md" | sort -n | tr '\n' ' ')"
[ "$help_codes" = "$readme_codes" ] || fail "exit codes: --help lists '$help_codes', the README '$readme_codes'"
run --version
expect_rc 0
expect_line 'brindle 4\.4\.1\.2'
# Every command's help: the shared options, the time-out range, every variable the library
# reads, and what the log levels mean.
for command in info "baud set" upgrade watch ports; do
  # shellcheck disable=SC2086
  run $command --help
  expect_rc 0
  expect_line '  -p,--port TEXT +Use the camera on this port.*'
  expect_line '  -s,--serial TEXT +Use the camera with this serial number'
  grep -q -- '--serial-timeout INT:MS in 1\.\.60000' "$tmp/out" || fail "$last_command: no time-out range"
  for variable in BRINDLE_SERIAL_PORTS CLSERIALPATH ZOZOZ_GENICAM_CLPROTOCOL ALLUSERSPROFILE XDG_CACHE_HOME \
                  HOME WINDIR TMPDIR; do
    grep -q "$variable" "$tmp/out" || fail "$last_command: $variable not named"
  done
  grep -q '0 nothing, 1 Fatal, 2 Error, 3 Warning, 4 Info (the default), 5 Debug,' "$tmp/out" ||
    fail "$last_command: log levels not explained"
done
echo ok
