#!/bin/bash
# The OS seam stays in two folders: nothing else in the library includes OS headers or branches on
# the OS, and only src/GenICam reaches a camera.
set -uo pipefail
src="$2/src"
status=0
outside=$(cd "$src" && find . \( -name '*.cpp' -o -name '*.h' \) | grep -Ev '^\./(Platform|Runtime)/')
for f in $outside; do
  if grep -nE '^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif).*(_WIN32|_WIN64|__linux__|__unix__|__APPLE__)' "$src/$f"; then
    echo "  ^ OS branch in src/${f#./}"; status=1
  fi
  if grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(windows\.h|winsock2\.h|ws2tcpip\.h|unistd\.h|pthread\.h|termios\.h|fcntl\.h|dlfcn\.h|poll\.h|sys/[a-z_]+\.h|arpa/[a-z_]+\.h|netinet/[a-z_]+\.h)>' "$src/$f"; then
    echo "  ^ OS header in src/${f#./}"; status=1
  fi
done
# Only src/GenICam (and the platform below it) knows serial ports and GenCP.
for f in $(cd "$src" && find . \( -name '*.cpp' -o -name '*.h' \) | grep -Ev '^\./(GenICam|Platform|Runtime)/'); do
  if grep -nE '#[[:space:]]*include[[:space:]]*"(Platform/Serial|GenICam/GenCP/)' "$src/$f"; then
    echo "  ^ camera access outside src/GenICam in src/${f#./}"; status=1
  fi
done
[ $status -eq 0 ] && echo "layering holds"
exit $status
