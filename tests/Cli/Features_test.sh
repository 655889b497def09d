#!/bin/bash
# Features by name from the command line: the tree with values, get, set with a range refusal that
# writes nothing, selectors, a command, a description, and a configuration saved from one camera
# and loaded into another; --json for each.
source "$(dirname "${BASH_SOURCE[0]}")/cli.sh"

start_camsim --serial SN-FEAT
port="$CAMSIM_PORT"

run -p "$port" features
expect_rc 0
# A first connect: its download's progress lines, if it lasts, are all there may be on stderr.
grep -v '^Description = ' "$tmp/err" | grep_q . && fail "$last_command: unexpected stderr"
expect_line 'Root'
expect_line '  ImageFormatControl'
expect_line '    Width = 1024 px  \(Integer, RW, 16\.\.2048 step 16\)'
expect_line '    SensorWidth = 2048  \(Integer, RO, 0\.\.4294967295\)'
expect_line '    AcquisitionStart  \(Command, RW\)'
expect_line '    AcquisitionFrameCount  \(Integer, NA, 1\.\.255\)'
grep -q 'BalanceWhiteAuto' "$tmp/out" && fail "a feature the camera does not implement is listed"
grep -q 'ScratchInteger' "$tmp/out" || fail "Guru features are shown by default"
run -p "$port" features AnalogControl --visibility beginner
expect_rc 0
expect_line 'AnalogControl'
expect_line '  Gain = 0 dB  \(Integer, RW, 0\.\.48\)'
grep -q 'BlackLevel' "$tmp/out" && fail "an Expert feature is shown at beginner visibility"
run --json -p "$port" features ImageFormatControl
expect_rc 0
expect_json '.name' ImageFormatControl
expect_json '.children[] | select(.name == "Width") | .value' 1024
expect_json '.children[] | select(.name == "PixelFormat") | .access' RW

# Found by any part of the name or the display name, with the category it is in.
run -p "$port" features --find WIDTH
expect_rc 0
expect_line 'Width = 1024 px  \(Integer, RW, 16\.\.2048 step 16\)  in ImageFormatControl'
expect_line 'SensorWidth = 2048  \(Integer, RO, 0\.\.4294967295\)  in ImageFormatControl'
[ "$(wc -l <"$tmp/out")" -eq 2 ] || fail "features --find WIDTH found more than Width and SensorWidth"
run --json -p "$port" features --find exposuretime
expect_json '.[0].name' ExposureTime
expect_json '.[0].value' 10000
expect_json '.[0].category' AcquisitionControl
run -p "$port" features --find nothing-like-it
expect_rc 1

# Values in JSON have their types; every key of ours is camelCase.
run --json -p "$port" get Width ExposureTime ReverseX PixelFormat
expect_rc 0
expect_json '.Width | type' number
expect_json '.ExposureTime | type' number
expect_json '.ReverseX | type' boolean
expect_json '.PixelFormat | type' string
run --json -p "$port" describe Width
expect_json '.value | type' number
expect_json '.displayName' Width
expect_json '.streamable' true
# A mistyped name gets the nearest ones.
run -p "$port" get Widht
expect_rc 1
expect_err 'Widht: .*no such feature.*\(did you mean Width\?\)'
run -p "$port" set Gian=3
expect_rc 1
expect_err 'did you mean Gain\?'

run -p "$port" get Width PixelFormat ExposureTime DeviceTemperature
expect_rc 0
expect_line 'Width = 1024'
expect_line 'PixelFormat = Mono8'
expect_line 'ExposureTime = 10000'
expect_line 'DeviceTemperature = 38.5'
run -p "$port" get Width NoSuchFeature
expect_rc 1
expect_line 'Width = 1024'
expect_err 'NoSuchFeature: .*no such feature'
# With --json the values read and the failures are one document.
run --json -p "$port" get Width NoSuchFeature
expect_rc 1
expect_json '.Width' 1024
expect_json '.exitCode' 1
expect_json '.failed[0].name' NoSuchFeature
expect_json '.failed[0].status | test("^CAML_STATUS_")' true
expect_json '.failed[0].lastError | test("no such feature")' true

# A value outside its range is refused with the range, before anything is written.
run -p "$port" set Gain=5 Width=4096
expect_rc 1
expect_err 'Width 4096 is outside the range 16\.\.2048 in steps of 16; nothing was written'
run -p "$port" set Gain=5 PixelFormat=RGB8
expect_rc 1
expect_err 'PixelFormat has no entry RGB8 \(entries: Mono8, Mono10, Mono12\)'
run -p "$port" set SensorWidth=5
expect_rc 1
expect_err 'SensorWidth cannot be written now \(access RO\)'
run -p "$port" get Gain
expect_line 'Gain = 0'

run -p "$port" set Width=640 PixelFormat=Mono10 TriggerSelector=AcquisitionStart TriggerMode=On TriggerSource=CC2
expect_rc 0
expect_line 'Width = 640'
expect_line 'TriggerSource = CC2'
run --json -p "$port" get PayloadSize TriggerMode
expect_rc 0
expect_json '.PayloadSize' $((640 * 768 * 2))
expect_json '.TriggerMode' On
run --json -p "$port" set TriggerSelector=AcquisitionStart ExposureTime=1234.5
expect_rc 0
expect_json '.ExposureTime' 1234.6

# Commands: a self-clearing start, a command that stays busy, one that is not available.
run -p "$port" exec AcquisitionStart
expect_rc 0
expect_line 'AcquisitionStart done in [0-9]+ ms'
run -p "$port" exec AcquisitionStop
expect_rc 0
run --json -p "$port" exec UserSetLoad
expect_rc 0
expect_json '.done' true
ms="$(json '.milliseconds')"
[ "$ms" -ge 50 ] || fail "UserSetLoad done after $ms ms, the camera is busy for 50"
run -p "$port" exec TriggerSoftware
expect_rc 1
expect_err 'running TriggerSoftware: .*TriggerSoftware.*CAML_STATUS_UNSUPPORTED'

run -p "$port" describe ExposureTime
expect_rc 0
expect_line 'Type = Float'
expect_line 'Node = Float'
expect_line 'Unit = us'
expect_line 'Range = 10\.\.33333\.33333'
expect_line 'Streamable = yes'
run --json -p "$port" describe TriggerSelector
expect_rc 0
expect_json '.entries' 'FrameStart=0, AcquisitionStart=1'
expect_json '.selects' 'TriggerMode, TriggerSource, TriggerSoftware'

# A configuration from one camera into a replacement.
run -p "$port" set Width=512 Gain=9 TriggerSelector=AcquisitionStart TriggerSource=CC1 DeviceUserLabel=station-4
expect_rc 0
run -p "$port" save "$tmp/camera.cfg"
expect_rc 0
expect_line "Saved [0-9]+ settings to $tmp/camera.cfg"
head -n1 "$tmp/camera.cfg" | grep_q -x '# {05D8C294-F295-4dfb-9D01-096BD04049F4}' || fail "no persistence marker"
grep -qP '^Width\t512$' "$tmp/camera.cfg" || fail "Width not saved"

start_camsim --serial SN-NEW
run -p "$CAMSIM_PORT" load "$tmp/camera.cfg"
expect_rc 0
expect_line "Loaded $tmp/camera.cfg \\([0-9]+ settings changed\\)"
run -p "$CAMSIM_PORT" set TriggerSelector=AcquisitionStart
run --json -p "$CAMSIM_PORT" get Width Gain TriggerSource DeviceUserLabel
expect_json '.Width' 512
expect_json '.Gain' 9
expect_json '.TriggerSource' CC1
expect_json '.DeviceUserLabel' station-4

printf '# edited\nGain\t99\nHeight\t100\nNoSuch\t1\n' >"$tmp/bad.cfg"
run -p "$CAMSIM_PORT" load "$tmp/bad.cfg"
expect_rc 1
expect_err 'not set: Gain: '
expect_err 'not set: NoSuch: the camera has no such feature'
expect_err '2 settings of .* could not be set'
run --json -p "$CAMSIM_PORT" load "$tmp/bad.cfg"
expect_rc 1
expect_json '.ok' false
expect_json '.failed[1].name' NoSuch
# A 64-bit integer beyond what a double holds exactly stays exact: a string in JSON.
cat >"$tmp/big.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="BigCam" VendorName="Brindle" StandardNameSpace="None" SchemaMajorVersion="1"
  SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
  ProductGuid="00000000-0000-0000-0000-000000000001" VersionGuid="00000000-0000-0000-0000-000000000002"
  xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root"><pFeature>Big</pFeature><pFeature>Small</pFeature></Category>
  <Integer Name="Big"><pValue>BigReg</pValue></Integer>
  <IntReg Name="BigReg"><Address>0x20000</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Signed</Sign><Endianess>BigEndian</Endianess></IntReg>
  <Integer Name="Small"><pValue>SmallReg</pValue></Integer>
  <IntReg Name="SmallReg"><Address>0x20008</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Signed</Sign><Endianess>BigEndian</Endianess></IntReg>
  <Port Name="Device"/>
</RegisterDescription>
XML
start_camsim --serial SN-BIG --xml "$tmp/big.xml"
run -p "$CAMSIM_PORT" set Big=9007199254740993 Small=-9007199254740992
expect_rc 0
run --json -p "$CAMSIM_PORT" get Big Small
expect_json '.Big | type' string
expect_json '.Big' 9007199254740993
expect_json '.Small | type' number
# Shell completion completes feature names from the cached description of the camera.
if [ "$os" != win32 ]; then
  "${brindle_cmd[@]}" --bash-completion >"$tmp/completion.bash"
  complete_words() {
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _brindle; echo "${COMPREPLY[*]}"' \
      _ "$tmp/completion.bash" "$@"
  }
  [ "$(complete_words brindle -s SN-FEAT get Widt)" = Width ] || fail "completion of Widt: $(complete_words brindle -s SN-FEAT get Widt)"
  [ "$(complete_words brindle describe ExposureT)" = ExposureTime ] || fail "completion of ExposureT"
  [ "$(complete_words brindle -s SN-FEAT set Gai)" = Gain= ] || fail "completion of set Gai: $(complete_words brindle -s SN-FEAT set Gai)"
  [ -z "$(complete_words brindle -s SN-FEAT get WidthReg)" ] || fail "a register node was offered as a feature"
fi
echo ok
