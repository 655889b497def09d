#!/bin/bash
# cmake --install gives a tree that a host builds against, with find_package(Brindle) and with
# pkg-config; the example host built both ways runs against the installed library.
set -euo pipefail
build="$1"
src="$2"
mkdir -p "$build/test-tmp"
tmp="$(mktemp -d "$build/test-tmp/install.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "install"; }

find_one() { find "$prefix" -path "$1" | head -n1; }
[ -f "$prefix/include/Brindle.h" ] || fail "header not installed"
config="$(find_one '*/cmake/Brindle/BrindleConfig.cmake')"
[ -n "$config" ] || fail "no BrindleConfig.cmake"
[ -n "$(find_one '*/cmake/Brindle/BrindleConfigVersion.cmake')" ] || fail "no BrindleConfigVersion.cmake"
pc="$(find_one '*/pkgconfig/brindle.pc')"
[ -n "$pc" ] || fail "no brindle.pc"
[ -f "$prefix/share/brindle/examples/minimal/main.c" ] || fail "examples not installed"

# The example has to be built the way the library was (sanitizer runtimes must come first).
sanitize="$(sed -n 's/^BRINDLE_SANITIZE:STRING=//p' "$build/CMakeCache.txt")"
cflags=""
[ -n "$sanitize" ] && cflags="-fsanitize=$sanitize"

if [ "${BRINDLE_TARGET_OS:-posix}" = win32 ]; then
  [ -f "$prefix/bin/Brindle.dll" ] || fail "Brindle.dll not installed"
  [ -f "$prefix/bin/brindle.exe" ] || fail "brindle.exe not installed"
  cmake -S "$src/examples/minimal" -B "$tmp/example" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" -DBrindle_DIR="$(dirname "$config")" \
    >"$tmp/configure.log" 2>&1 || { cat "$tmp/configure.log"; fail "configure the example"; }
  cmake --build "$tmp/example" >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; fail "build the example"; }
  # Next to Brindle.dll, as a host application is shipped.
  cp "$tmp/example/brindle-minimal.exe" "$prefix/bin/"
  out="$("$src/scripts/wine-run" "$prefix/bin/brindle-minimal.exe" 2>&1 | tr -d '\r' || true)"
  x86_64-w64-mingw32-gcc-posix "$src/examples/minimal/main.c" -o "$prefix/bin/minimal-pc.exe" \
    $(PKG_CONFIG_LIBDIR="$(dirname "$pc")" pkg-config --cflags --libs brindle) || fail "pkg-config build"
  out_pc="$("$src/scripts/wine-run" "$prefix/bin/minimal-pc.exe" 2>&1 | tr -d '\r' || true)"
else
  [ -n "$(find_one '*/libBrindle.so')" ] || fail "libBrindle.so not installed"
  [ -x "$prefix/bin/brindle" ] || fail "brindle not installed"
  [ -x "$prefix/bin/brindle-camsim" ] || fail "brindle-camsim not installed"
  cmake -S "$src/examples/minimal" -B "$tmp/example" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_PREFIX_PATH="$prefix" \
    >"$tmp/configure.log" 2>&1 || { cat "$tmp/configure.log"; fail "configure the example"; }
  cmake --build "$tmp/example" >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; fail "build the example"; }
  out="$("$tmp/example/brindle-minimal" 2>&1 || true)"
  # The README's pkg-config line as it stands: the flags carry the run path, nothing else is set.
  # shellcheck disable=SC2046
  cc $cflags "$src/examples/minimal/main.c" -o "$tmp/minimal-pc" \
    $(PKG_CONFIG_PATH="$(dirname "$pc")" pkg-config --cflags --libs brindle) || fail "pkg-config build"
  out_pc="$(env -u LD_LIBRARY_PATH "$tmp/minimal-pc" 2>&1 || true)"
  # The installed tool finds its library through its own relative run path.
  grep -qx 'SdkVersion = 4.4.1.2 (0x04040102)' <<<"$("$prefix/bin/brindle" version)" || fail "installed brindle does not run"

  # The man page and the bash completion, made from the command table: every command of the help
  # is in both, the page renders without warnings, and the completion completes.
  page="$prefix/share/man/man1/brindle.1"
  completion="$prefix/share/bash-completion/completions/brindle"
  [ -f "$page" ] || fail "no man page"
  [ -f "$completion" ] || fail "no bash completion"
  commands="$("$prefix/bin/brindle" --help | sed -n '/^Subcommands:/,/^$/p' | sed -n 's/^  \([a-z]*\) .*/\1/p')"
  [ "$(echo "$commands" | wc -l)" -ge 10 ] || fail "help lists no commands"
  for command in $commands; do
    grep -qx ".SS \"brindle $command\"" "$page" || fail "man page lacks $command"
  done
  if command -v groff >/dev/null; then
    warnings="$(groff -man -Tutf8 -ww -z "$page" 2>&1)"
    [ -z "$warnings" ] || fail "man page: $warnings"
  fi
  complete_words() {  # <words...>: what the completion offers for the last word
    (cd "$tmp" && bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _brindle; echo "${COMPREPLY[*]}"' \
      _ "$completion" "$@")
  }
  [ "$(complete_words brindle "")" = "$(echo $commands)" ] || fail "completion of a command: $(complete_words brindle "")"
  [ "$(complete_words brindle ba)" = baud ] || fail "completion of ba: $(complete_words brindle ba)"
  [ "$(complete_words brindle baud "")" = "set list" ] || fail "completion under baud: $(complete_words brindle baud "")"
  # An option's value is not a command; a flag takes none.
  [ "$(complete_words brindle -p /dev/ttyX in)" = info ] || fail "completion after -p PORT"
  [ "$(complete_words brindle --json upgrade --max)" = --max-time ] || fail "completion of --max"
  # watch's own --keep beside the shared --keep-baud.
  [ "$(complete_words brindle watch --k | tr ' ' '\n' | sort | xargs)" = "--keep --keep-baud" ] ||
    fail "completion of --k: $(complete_words brindle watch --k)"
  : >"$tmp/firmware-x.bin"
  [ "$(complete_words brindle upgrade firmware-)" = firmware-x.bin ] || fail "completion of the upgrade file"
fi

# A here-string, not a pipe: grep -q stops reading early, and pipefail would count the writer's broken pipe.
grep -qx 'Brindle 4.4.1.2' <<<"$out" || fail "example (CMake) printed: $out"
grep -qx 'Brindle 4.4.1.2' <<<"$out_pc" || fail "example (pkg-config) printed: $out_pc"
echo "ok"
