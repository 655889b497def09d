#!/bin/bash
# examples/features, compiled as a host compiles it (the public headers and the shared library,
# nothing else), runs against the virtual camera: values, a range refusal that names the feature,
# a command, and a saved configuration.
source "$(dirname "${BASH_SOURCE[0]}")/cli.sh"

start_camsim --serial SN-EXAMPLE
if [ "$os" = win32 ]; then
  cp "$build/bin/Brindle.dll" "$tmp/"
  x86_64-w64-mingw32-gcc-posix -std=c11 -Wall -Wextra -Werror -pedantic -I"$src/include" \
    "$src/examples/features/main.c" "$tmp/Brindle.dll" -o "$tmp/brindle-features.exe" || fail "build the example"
  example=("$src/scripts/wine-run" "$tmp/brindle-features.exe")
else
  sanitize="$(sed -n 's/^BRINDLE_SANITIZE:STRING=//p' "$build/CMakeCache.txt")"
  cc -std=c11 -Wall -Wextra -Werror -pedantic ${sanitize:+-fsanitize=$sanitize} -I"$src/include" \
    "$src/examples/features/main.c" -L"$build/bin" -lBrindle -Wl,-rpath,"$build/bin" -o "$tmp/brindle-features" ||
    fail "build the example"
  example=("$tmp/brindle-features")
fi

rc=0
"${example[@]}" "$CAMSIM_PORT" "$tmp/example.cfg" >"$tmp/out.raw" 2>"$tmp/err.raw" || rc=$?
tr -d '\r' <"$tmp/out.raw" >"$tmp/out"
tr -d '\r' <"$tmp/err.raw" >"$tmp/err"
last_command="brindle-features"
expect_rc 0
expect_no_err
expect_line 'DeviceModelName = CamSim-CL'
expect_line 'Width = 1024'
expect_line 'PixelFormat = Mono8'
expect_line 'ExposureTime range = 10 \.\. 33333\.3'
expect_line 'ExposureTime = 5000'
expect_line 'refused: Brindle_SetFloat: CAML_STATUS_BAD_PARAMETER \(0x80000004\): .*ExposureTime.*'
expect_line 'AcquisitionActive = 1'
expect_line "configuration saved to $tmp/example.cfg"
grep -qP '^ExposureTime\t5000$' "$tmp/example.cfg" || fail "the saved configuration lacks the exposure"
echo ok
