#!/bin/bash
# A connected camera: information, register reads (hex dump, --u32, --json) and writes, the XML
# file, a refused address, and a connect that fails.
source "$(dirname "${BASH_SOURCE[0]}")/cli.sh"

start_camsim --serial SN-MEM --manufacturer Brindle
port="$CAMSIM_PORT"

run -p "$port" info
expect_rc 0
# A first connect: its download's progress lines, if it lasts, are all there may be on stderr.
grep -v '^Description = ' "$tmp/err" | grep_q . && fail "$last_command: unexpected stderr"
expect_line "Port = $port"
expect_line 'Manufacturer = Brindle'
expect_line 'SerialNumber = SN-MEM'
expect_line 'Connected = true'
expect_line 'Baudrate = 9600'
expect_line 'XmlLength = [1-9][0-9]*'
xml_length="$(sed -n 's/^XmlLength = //p' "$tmp/out")"
run --json -p "$port" info
expect_rc 0
expect_json '.serialNumber' SN-MEM
expect_json '.connected' true
expect_json '.xmlLength' "$xml_length"

# The manufacturer name in the bootstrap registers, as a hex dump.
run -p "$port" read 0x0004 16
expect_rc 0
expect_line '00000004  42 72 69 6E 64 6C 65 00  00 00 00 00 00 00 00 00  \|Brindle\.+\|'

# Write then read back: bytes, a big-endian 32-bit value, JSON.
run -p "$port" write 0x10000 01 02 03 04 a0b0c0d0
expect_rc 0
expect_line 'Address = 0x00010000'
expect_line 'Written = 8'
run -p "$port" read 0x10000 8
expect_rc 0
expect_line '00010000  01 02 03 04 A0 B0 C0 D0 +\|\.\.\.\.\.\.\.\.\|'
run -p "$port" write 0x10004 --u32 0x12345678
expect_rc 0
run -p "$port" read 0x10004 --u32
expect_rc 0
expect_line '0x00010004 = 0x12345678 \(305419896\)'
run --json -p "$port" read 0x10000 8
expect_rc 0
expect_json '.address' 65536
expect_json '.data' 0102030412345678

# Refusals and a silent camera: the library's status by name and its reason, exit 1; with --json
# one document with the status, its value and the reason.
run -p "$port" read 0x7FFF0000 4
expect_rc 1
expect_err 'reading 4 bytes at 0x7FFF0000: CAML_STATUS_DEVICE_ERROR \(0x80000100\): .*refused by the camera: GENCP_INVALID_ADDRESS'
[ ! -s "$tmp/out" ] || fail "no output expected after a failed read"
run --json -p "$port" read 0x7FFF0000 4
expect_rc 1
expect_json '.status' CAML_STATUS_DEVICE_ERROR
expect_json '.code' 2147483904
expect_json '.exitCode' 1
expect_json '.lastError | test("GENCP_INVALID_ADDRESS")' true
expect_json '.error | test("^reading 4 bytes at 0x7FFF0000: CAML_STATUS_DEVICE_ERROR \\(0x80000100\\): ")' true
run -p "$port" write 0x0004 41
expect_rc 1
expect_err 'writing 1 bytes at 0x00000004: CAML_STATUS_DEVICE_ERROR \(0x80000100\): .*GENCP_WRITE_PROTECT'

# The XML file, saved and on stdout.
run -p "$port" xml -o "$tmp/camera.xml"
expect_rc 0
expect_line "XmlFile = $tmp/camera.xml"
expect_line "XmlLength = $xml_length"
[ "$(stat -c %s "$tmp/camera.xml")" -eq "$xml_length" ] || fail "saved XML has the wrong size"
grep -q '<RegisterDescription' "$tmp/camera.xml" || fail "saved XML is not the camera's description"
run -p "$port" xml
expect_rc 0
cmp -s "$tmp/out" "$tmp/camera.xml" || fail "xml on stdout differs from the saved file"
run -p "$port" xml -o "$tmp/no-such-dir/camera.xml"
expect_rc 1
expect_err 'cannot create'

# A camera that answers discovery but has no XML file: the connect fails, by name, exit 1.
start_camsim --serial SN-NOXML --no-xml
run -p "$CAMSIM_PORT" info
expect_rc 1
expect_err "connecting to $CAMSIM_PORT \(SN-NOXML\): CAML_STATUS_[A-Z_]+ \(0x8000[0-9A-F]{4}\)"
echo ok
