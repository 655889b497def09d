#!/bin/bash
# A station as a file: each position found by serial number or port, its model and firmware
# compared, its configuration diffed against its file; --apply loads what differs; --json; the
# exit code says whether the station is as described.
source "$(dirname "${BASH_SOURCE[0]}")/cli.sh"

start_camsim --serial SN-LEFT
left_port="$CAMSIM_PORT"
start_camsim --serial SN-RIGHT --version 2.0.1
right_port="$CAMSIM_PORT"

run -p "$left_port" set Gain=7
run -p "$left_port" save "$tmp/left.cfg"
expect_rc 0
cat >"$tmp/station.toml" <<EOF
[station]
name = "Line 3"

[position.left]
serial = "SN-LEFT"
model = "CamSim-CL"
configuration = "left.cfg"

[position.right]
port = "$right_port"
firmware = "2.0.1"
EOF
run check "$tmp/station.toml"
expect_rc 0
expect_line 'Station Line 3'
expect_line "left: ok \\(SN-LEFT on $left_port, CamSim-CL .*\\)"
expect_line 'right: ok \(SN-RIGHT on .*, CamSim-CL 2\.0\.1\)'

# A setting changed, a firmware the file does not expect, a camera that is not there.
run -p "$left_port" set Gain=9
cat >>"$tmp/station.toml" <<EOF

[position.spare]
serial = "SN-SPARE"
EOF
sed -i 's/firmware = "2.0.1"/firmware = "2.1.0"/' "$tmp/station.toml"
run check "$tmp/station.toml"
expect_rc 8
expect_line 'left: differs .*'
expect_line '  Gain: camera 9, file 7'
expect_line 'right: differs .*'
expect_line '  the firmware version is 2\.0\.1, the station file says 2\.1\.0'
expect_line 'spare: missing'
run --json check "$tmp/station.toml"
expect_rc 8
expect_json '.asDescribed' false
expect_json '.positions[] | select(.name == "left") | .differences[0].file' 7
expect_json '.positions[] | select(.name == "spare") | .state' missing

# --apply asks first; --yes loads the differing configuration, nothing else.
run check --apply "$tmp/station.toml" </dev/null
expect_rc 8
run -p "$left_port" get Gain
expect_line 'Gain = 9'
run check --apply --yes "$tmp/station.toml"
expect_rc 8
expect_line 'left: ok .*, configuration loaded'
run -p "$left_port" get Gain
expect_line 'Gain = 7'
grep -Eq $'\tSN-LEFT\tload .*left.cfg: Gain\t9 -> 7$' RoDAVOdi/brindle-audit.log || fail "no audit line for --apply"

# A station file that cannot be used says where.
printf '[position.a]\nserial = \n' >"$tmp/bad.toml"
run check "$tmp/bad.toml"
expect_rc 1
expect_err 'bad.toml:2:'
printf '[position.a]\nmodel = "X"\n' >"$tmp/noid.toml"
run check "$tmp/noid.toml"
expect_rc 1
expect_err 'give the port, the serial number or both'
echo ok
