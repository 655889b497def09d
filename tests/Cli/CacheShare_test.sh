#!/bin/bash
# Two processes at a time connect cameras of one serial number (one description, one cache file)
# again and again, while the cache file keeps being removed so that it is written again: every
# connect saves the whole description, and no temporary file is left in the cache folder.
source "$(dirname "${BASH_SOURCE[0]}")/cli.sh"

start_camsim --serial SN-SHARED --model Twin
port_a="$CAMSIM_PORT"
start_camsim --serial SN-SHARED --model Twin
port_b="$CAMSIM_PORT"
if [ "$os" = win32 ]; then
  cache="$WINEPREFIX/drive_c/ProgramData/GenICam/xml/cache/SN-SHARED"
else
  cache="$ALLUSERSPROFILE/GenICam/xml/cache/SN-SHARED"
fi
expected="$src/tools/camsim/camsim.xml"

# side NAME PORT REMOVE: eight connects in a row, each saving the description; REMOVE=1 removes the
# cache file after each.
side() {
  local i
  for ((i = 0; i < 8; i++)); do
    if "${brindle_cmd[@]}" -p "$2" xml -o "$tmp/$1.$i.xml" >"$tmp/$1.$i.out" 2>&1; then
      echo ok >>"$tmp/$1.rc"
    else
      echo "fail $i" >>"$tmp/$1.rc"
    fi
    if [ "$3" = 1 ]; then rm -f "$cache"/*.xml; fi
  done
  return 0
}
side a "$port_a" 1 &
pid_a=$!
side b "$port_b" 0 &
pid_b=$!
wait "$pid_a" "$pid_b"

for s in a b; do
  [ "$(grep -c '^ok$' "$tmp/$s.rc")" -eq 8 ] || { cat "$tmp"/$s.*.out >&2; fail "side $s: $(grep -v '^ok$' "$tmp/$s.rc" | tr '\n' ' ')"; }
  for ((i = 0; i < 8; i++)); do
    cmp -s "$tmp/$s.$i.xml" "$expected" || fail "side $s connect $i saved another description"
  done
done
if ls "$cache"/*.tmp >/dev/null 2>&1; then fail "temporary files left: $(ls "$cache")"; fi
# The removals above hit the cache the library uses: a further connect writes it there.
run -p "$port_b" xml -o "$tmp/last.xml"
expect_rc 0
ls "$cache"/*.xml >/dev/null 2>&1 || fail "no cache file in $cache"
echo "ok"
