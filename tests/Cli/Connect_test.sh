#!/bin/bash
# A connect that downloads the camera's description: its progress on stderr (lines, since stderr is
# no terminal here), nothing for a connect served from the cache, and Ctrl-C while it downloads.
source "$(dirname "${BASH_SOURCE[0]}")/cli.sh"
# The description cache is the test's own on Linux; under Wine it is the prefix's, where an earlier
# run left these cameras' descriptions.
if [ "$os" = win32 ]; then rm -rf "$WINEPREFIX/drive_c/ProgramData/GenICam/xml/cache/"SN-XML*; fi

# The line's own speed, up to 115200 baud: the 35 KB of the built-in description take a few seconds
# at the fastest common rate.
start_camsim --serial SN-XML --line-rate --baud-mask 0x1F
port="$CAMSIM_PORT"
run -p "$port" info
expect_rc 0
length="$(sed -n 's/^XmlLength = //p' "$tmp/out")"
[ -n "$length" ] || fail "$last_command: no XmlLength"
expect_err "^Description = $port \(SN-XML\), [0-9]+% \([0-9]+ of $length bytes"
expect_err "^Description = $port \(SN-XML\), 100% \($length of $length bytes(, [0-9:]+ left)?\)$"
# Each line further on than the one before.
done_bytes="$(sed -n 's/^Description = .*, [0-9]*% (\([0-9]*\) of .*/\1/p' "$tmp/err" | tr '\n' ' ')"
sorted="$(echo "$done_bytes" | tr ' ' '\n' | grep . | sort -n | tr '\n' ' ')"
[ "$done_bytes" = "$sorted" ] || fail "$last_command: progress went back: $done_bytes"
# From the cache: nothing to show.
run -p "$port" info
expect_rc 0
grep_q '^Description' "$tmp/err" && fail "$last_command: progress shown for a description from the cache"

# On a terminal (tmux, 80 columns): one line redrawn in place with a bar, ending at 100% before
# the command's own output.
if command -v tmux >/dev/null; then
  socket="brindle-connect-$$"
  cleanup_test() { tmux -L "$socket" kill-server 2>/dev/null || true; }
  start_camsim --serial SN-XML-BAR --line-rate --baud-mask 0x1F
  tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 30 \
    "${brindle_cmd[*]} -p $CAMSIM_PORT info; echo EXIT=\$?; sleep 120"
  partial=0
  for ((i = 0; i < 600; i++)); do
    tmux -L "$socket" capture-pane -p | sed '/^$/d' >"$tmp/pane"
    grep_q '^EXIT=' "$tmp/pane" && break
    if [ "$(wc -l <"$tmp/pane")" -eq 1 ] && grep_q -E '^Description \[#*-+\] [0-9]+%  ' "$tmp/pane"; then partial=1; fi
    sleep 0.05
  done
  last_command="info on an 80-column terminal"
  grep_q -x 'EXIT=0' "$tmp/pane" || { cat "$tmp/pane" >&2; fail "$last_command did not end well"; }
  [ "$partial" = 1 ] || fail "$last_command: no bar while downloading"
  [[ "$(sed -n 1p "$tmp/pane")" =~ ^Description\ \[#{30}\]\ 100%\ \ 34\.[0-9]\ KiB\ of\ 34\.[0-9]\ KiB ]] ||
    { cat "$tmp/pane" >&2; fail "$last_command: the bar does not end at 100%"; }
  [[ "$(sed -n 2p "$tmp/pane")" =~ ^Port\ =\  ]] || { cat "$tmp/pane" >&2; fail "$last_command: the bar is not on a line of its own"; }
fi

# Ctrl-C while a long download runs (9600 baud: about 40 s) cancels it: exit 130 and the port is
# let go, so the next run can take it.
start_camsim --serial SN-XML-SLOW --line-rate
slow_port="$CAMSIM_PORT"
"${brindle_cmd[@]}" -p "$slow_port" --keep-baud info >"$tmp/slow.out" 2>"$tmp/slow.err" &
slow_pid=$!
for ((i = 0; i < 300; i++)); do grep_q '^Description = ' "$tmp/slow.err" && break; sleep 0.05; done
grep_q '^Description = ' "$tmp/slow.err" || fail "no progress line from the slow download"
kill -INT "$slow_pid"
collect "$slow_pid" "$tmp/slow.out" "$tmp/slow.err" "brindle info (Ctrl-C while downloading)"
expect_rc 130
expect_err "interrupted while connecting to $slow_port \(SN-XML-SLOW\)"
grep_q "100%" "$tmp/err" && fail "$last_command: a cancelled download shown as complete"
run -p "$slow_port" baud
expect_rc 0
expect_line 'Baudrate = 9600'
echo ok
