#!/bin/bash
# A camera that stops answering part way through the feature tree: brindle stops with "lost the
# link to P" and the link-lost exit code, instead of a line per feature and success.
source "$(dirname "${BASH_SOURCE[0]}")/cli.sh"

# What a connect and one read cost in commands, once the description is cached.
start_camsim --serial SN-LOST --count-file "$tmp/count"
run -p "$CAMSIM_PORT" get Width
expect_rc 0
before="$(sed -n 's/^commands \([0-9]*\).*/\1/p' "$tmp/count")"
run -p "$CAMSIM_PORT" get Width
expect_rc 0
after="$(sed -n 's/^commands \([0-9]*\).*/\1/p' "$tmp/count")"
connect=$((after - before))
kill "$CAMSIM_PID"

# The same camera again, silent after the connect and a few reads of the tree.
start_camsim --serial SN-LOST --stop-after-commands $((connect + 8))
run -p "$CAMSIM_PORT" features
expect_rc 4
expect_err "lost the link to $CAMSIM_PORT"
[ "$(grep -c 'not connected' "$tmp/out" "$tmp/err" | awk -F: '{s += $2} END {print s}')" -eq 0 ] ||
  fail "features printed 'not connected' lines instead of stopping"
echo ok
