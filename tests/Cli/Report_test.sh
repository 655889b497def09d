#!/bin/bash
# brindle report: the support bundle's files and their contents, earlier logs and audit lines, no
# environment beyond the library's settings, and a bundle without a camera.
source "$(dirname "${BASH_SOURCE[0]}")/cli.sh"

start_camsim --serial SN-REPORT
port="$CAMSIM_PORT"
start_camsim --ascii --serial SN-TEXT
text_port="$CAMSIM_PORT"
export SECRET_TOKEN=hunter2-do-not-ship

# zip_list / zip_read: the archive checked (CRCs) and read with Python's zipfile.
zip_list() { python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; print("\n".join(z.namelist()))' "$1"; }
zip_read() { python3 -c 'import sys, zipfile; sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]).decode("latin-1"))' "$1" "$2"; }

# An earlier run's log and the audit file are in the log folder of the current directory.
run --log -p "$port" info
expect_rc 0
for ((i = 1; i <= 600; i++)); do echo "2026-12-26T10:00:00Z	user	SN-REPORT	set Gain	$i -> $((i + 1))"; done >RoDAVOdi/brindle-audit.log

run -p "$port" report -o bundle.zip
expect_rc 0
expect_line 'Report = bundle\.zip \([0-9]+ files\)'
zip_list bundle.zip >"$tmp/names" || fail "report: not a sound ZIP archive"
for name in README.txt versions.txt ports.txt camera.txt bootstrap.txt wire-trace.txt description.xml \
            configuration.txt run.log logs/Brindle_00.log audit.txt notes.txt; do
  grep -qx "$name" "$tmp/names" || fail "report: no $name in the bundle"
done
zip_read bundle.zip ports.txt | grep_q -x "$port = camera Brindle CamSim-CL, serial number SN-REPORT, version 1.0.0, at 9600 baud" ||
  fail "report: ports.txt does not give the camera"
# The text camera's replies to a probe are no GenCP: silence or damaged answers, as they fall.
zip_read bundle.zip ports.txt | grep_q -Ex "$text_port = (nothing|something) answered on $text_port .*baud.*" ||
  fail "report: ports.txt, the port without a GenCP camera"
zip_read bundle.zip camera.txt | grep_q -x 'SerialNumber = SN-REPORT' || fail "report: camera.txt"
zip_read bundle.zip camera.txt | grep_q -x 'Baudrate = 9600' || fail "report: camera.txt, the rate"
zip_read bundle.zip camera.txt | grep_q -Ex 'LinkExchanges = [1-9][0-9]*' || fail "report: camera.txt, the link statistics"
zip_read bundle.zip camera.txt | grep_q -x 'LinkDamaged = 0' || fail "report: camera.txt, the damaged answers"
zip_read bundle.zip description.xml | grep_q '<RegisterDescription' || fail "report: description.xml"
zip_read bundle.zip configuration.txt | grep_q '^# Device = Brindle::CamSim-CL -- serial number SN-REPORT' ||
  fail "report: configuration.txt"
zip_read bundle.zip wire-trace.txt | grep -Eq "^$port TX READMEM_CMD 28 bytes: 01 00 " || fail "report: wire-trace.txt"
zip_read bundle.zip wire-trace.txt | grep -Eq "^$port RX READMEM_ACK 496 bytes: .* \.\.\. \(\+400 more\)$" ||
  fail "report: the trace's records are not bounded"
zip_read bundle.zip logs/Brindle_00.log | grep_q 'Get Port ID success' || fail "report: the earlier log"
zip_read bundle.zip run.log | grep_q 'GetSerialPortList' || fail "report: this run's log"
[ "$(zip_read bundle.zip audit.txt | wc -l)" -eq 500 ] || fail "report: audit.txt is not the last 500 lines"
zip_read bundle.zip audit.txt | tail -1 | grep_q '600 -> 601' || fail "report: audit.txt misses the last line"
while read -r name; do
  zip_read bundle.zip "$name" | grep_q hunter2 && fail "report: $name carries the environment"
done <"$tmp/names"
[ -e bundle.zip.part ] && fail "report: a partial archive was left"

# Without a camera the bundle still comes, and says why.
BRINDLE_SERIAL_PORTS="$text_port" run report -o empty.zip
expect_rc 0
expect_line "Note = no camera found: (.*; )?(nothing|something) answered on $text_port .*"
zip_read empty.zip camera.txt | grep_q '^# no camera in this report: no camera found' || fail "report: camera.txt without a camera"
zip_list empty.zip | grep_q -x description.xml && fail "report: a description without a camera"

# An archive that cannot be written: exit 1, nothing left behind.
run -p "$port" report -o no-such-folder/bundle.zip
expect_rc 1
expect_err 'cannot write no-such-folder/bundle.zip'
run report
expect_rc 2
echo "report: all checks passed"
