# brindle studio serves its page and the camera list from the same binary users run: on a Windows
# build, brindle.exe under Wine (ctest runs this as: bash <test> <build dir> <source dir>).
source "$(dirname "${BASH_SOURCE[0]}")/../Cli/cli.sh"
if ! grep -q '^BRINDLE_STUDIO:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "built without the studio"
  exit 0
fi

# An idle time it cannot take is a usage error before anything listens: over a day, a unit it lacks.
for bad in 1441 86401s 90x; do
  "${brindle_cmd[@]}" studio --no-browser --idle-release "$bad" >"$tmp/out" 2>"$tmp/err" && fail "--idle-release $bad was taken"
  code=$?
  [ "$code" = 2 ] && grep -q 'idle-release takes minutes' "$tmp/err" || fail "--idle-release $bad: exit $code, $(cat "$tmp/err")"
done

start_camsim --serial SERVE-1
studio_pid=""
cleanup_test() { [ -n "$studio_pid" ] && kill "$studio_pid" 2>/dev/null && wait "$studio_pid" 2>/dev/null; true; }
# Into the files fail() shows; made first, so that reading them never races the start.
: >"$tmp/out"
: >"$tmp/err"
"${brindle_cmd[@]}" studio --no-browser >"$tmp/out" 2>"$tmp/err" &
studio_pid=$!
url=""
for ((i = 0; i < 600; i++)); do
  url="$(tr -d '\r' <"$tmp/out" | sed -n 's/^Studio = //p')"
  [ -n "$url" ] && break
  kill -0 "$studio_pid" 2>/dev/null || fail "brindle studio exited"
  sleep 0.05
done
[ -n "$url" ] || fail "brindle studio printed no URL"
[[ "$url" =~ ^http://127\.0\.0\.1:([0-9]+)/\?token=[0-9a-f]{64}$ ]] || fail "unexpected URL $url"
port="${BASH_REMATCH[1]}"
jar="$tmp/cookies"

# The printed URL sets the cookie and leads to the page.
curl -s -c "$jar" -b "$jar" -L -o "$tmp/page" -w '%{http_code}' "$url" >"$tmp/code" || fail "fetching $url"
[ "$(cat "$tmp/code")" = 200 ] || fail "the page answered $(cat "$tmp/code")"
grep -q '<title>Brindle Studio</title>' "$tmp/page" || fail "no studio page"
grep -q 'name="brindle-token" content="[0-9a-f]\{64\}"' "$tmp/page" || fail "the page lacks its token"
code="$(curl -s -b "$jar" -o "$tmp/js" -w '%{http_code}' "http://127.0.0.1:$port/assets/studio.js")"
[ "$code" = 200 ] && grep -q 'EventSource' "$tmp/js" || fail "studio.js answered $code"

# The camera list comes from the library's discovery in that process.
for ((i = 0; i < 400; i++)); do
  curl -s -b "$jar" "http://127.0.0.1:$port/api/state" >"$tmp/state" || true
  grep -q '"SERVE-1"' "$tmp/state" && break
  sleep 0.05
done
grep -q '"SERVE-1"' "$tmp/state" || fail "the camera list lacks SERVE-1: $(cat "$tmp/state")"

# Without the session, or under another name, nothing.
[ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/api/state")" = 403 ] || fail "served without a session"
[ "$(curl -s -b "$jar" -H "Host: rebound.example:$port" -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/")" = 403 ] ||
  fail "served to a foreign Host"
kill "$studio_pid"
wait "$studio_pid" 2>/dev/null || true
studio_pid=""
echo "served the page on port $port"
