#!/bin/bash
# Configuration files from the command line: a save that keeps locked settings and is the same
# twice, one that names what it leaves out and writes nothing unless --partial, diff and load
# --dry-run, the model check, --persist with its confirmation, the audit file, and exit codes.
source "$(dirname "${BASH_SOURCE[0]}")/cli.sh"

start_camsim --serial SN-CFG
port="$CAMSIM_PORT"
audit="$tmp/RoDAVOdi/brindle-audit.log"

run -p "$port" set Width=640 Gain=3
expect_rc 0
grep -Eq $'^[0-9T:-]+Z\t[^\t]+\tSN-CFG\tset Width\t1024 -> 640$' "$audit" || fail "no audit line for set Width: $(cat "$audit" 2>/dev/null)"
grep -Eq $'\tset Gain\t0 -> 3$' "$audit" || fail "no audit line for set Gain"

# Acquiring locks the image size: it is saved all the same, and two saves are the same.
run -p "$port" exec AcquisitionStart
expect_rc 0
run -p "$port" save "$tmp/a.cfg"
expect_rc 0
expect_line "Saved [0-9]+ settings to $tmp/a.cfg"
expect_line "Not available in the camera's present state, so not saved: AcquisitionFrameCount"
grep -qP '^Width\t640$' "$tmp/a.cfg" || fail "a locked Width was not saved"
run -p "$port" save "$tmp/b.cfg"
cmp -s "$tmp/a.cfg" "$tmp/b.cfg" || fail "two saves of an unchanged camera differ"
run -p "$port" exec AcquisitionStop
expect_rc 0

# A setting that cannot be written as a line: named, and the file is written only with --partial.
run -p "$port" set $'DeviceUserLabel=two\nlines'
expect_rc 0
run -p "$port" save "$tmp/c.cfg"
expect_rc 1
expect_err 'not saved: DeviceUserLabel: its value holds a line break'
expect_err '1 settings could not be saved, so .*c.cfg was not written \(--partial writes the others\)'
[ ! -e "$tmp/c.cfg" ] || fail "a save that left a setting out wrote the file"
run --json -p "$port" save --partial "$tmp/c.cfg"
expect_rc 0
expect_json '.written' true
expect_json '.notSaved[0].name' DeviceUserLabel
run -p "$port" set DeviceUserLabel=bench

# The camera against the file, nothing written.
run -p "$port" set Gain=9
run -p "$port" diff "$tmp/a.cfg"
expect_rc 8
expect_line 'Gain: camera 9, file 3'
expect_line '[0-9]+ settings differ from .*a.cfg'
run --json -p "$port" load --dry-run "$tmp/a.cfg"
expect_rc 8
expect_json '.same' false
expect_json '.differences[] | select(.name == "Gain") | .file' 3
run -p "$port" get Gain
expect_line 'Gain = 9'

# Another model is refused unless forced; a file without a model line loads with a warning.
sed 's/::CamSim-CL /::OtherCam /' "$tmp/a.cfg" >"$tmp/other.cfg"
run -p "$port" load "$tmp/other.cfg"
expect_rc 1
expect_err 'saved from a camera of model OtherCam, this camera is a CamSim-CL'
run -p "$port" get Gain
expect_line 'Gain = 9'
run -p "$port" load --force "$tmp/other.cfg"
expect_rc 0
printf 'Gain\t4\n' >"$tmp/bare.cfg"
run -p "$port" load "$tmp/bare.cfg"
expect_rc 0
expect_err 'warning: the file names no camera model'
[ "$(grep -c 'names no camera model' "$tmp/err")" -eq 1 ] || fail "the warning was given more than once"
expect_line 'These settings last until the camera is powered off \(--persist USERSET keeps them\)'
grep -Eq $'\tload .*bare.cfg: Gain\t3 -> 4$' "$audit" || fail "no audit line for the load"

# --persist asks first; no answer loads nothing.
run -p "$port" load --persist UserSet1 "$tmp/a.cfg" </dev/null
expect_rc 1
expect_err 'nothing was loaded: storing in UserSet1 was not confirmed'
run -p "$port" get Gain
expect_line 'Gain = 4'
run -p "$port" load --persist UserSet1 --yes "$tmp/a.cfg"
expect_rc 0
expect_line 'Stored in UserSet1, the user set the camera starts with'
run -p "$port" get UserSetDefault Gain
expect_line 'UserSetDefault = UserSet1'
expect_line 'Gain = 3'
grep -Eq $'\tpersist UserSet1\tDefault -> UserSet1$' "$audit" || fail "no audit line for --persist"

# A missing file is a file that cannot be used (1), as for every command; a FIFO is refused at
# once, by brindle and by the virtual camera alike, never waited on.
run -p "$port" load "$tmp/missing.cfg"
expect_rc 1
mkfifo "$tmp/fifo"
for command in load save; do
  run -p "$port" "$command" "$tmp/fifo"
  expect_rc 1
  expect_err 'not a regular file'
done
rc=0
timeout 20 "$camsim" --xml "$tmp/fifo" >"$tmp/out" 2>"$tmp/err" || rc=$?
[ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] || fail "brindle-camsim --xml FIFO: exit $rc"
grep -q "cannot read $tmp/fifo" "$tmp/err" || fail "brindle-camsim --xml FIFO: $(cat "$tmp/err")"
run -p "$port" exec --timeout 0 UserSetLoad
expect_rc 0
expect_line 'UserSetLoad written'
echo ok
