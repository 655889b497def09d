#!/bin/bash
# The shipped library exports exactly the 26 OX_CamL_ functions plus the Brindle_ extensions that
# include/BrindleExt.h declares, undecorated, and (Windows) needs only system DLLs at run time.
set -euo pipefail
build="$1"
source_dir="${2:-$(cd "$(dirname "$0")/../.." && pwd)}"
expected=(OX_CamL_ConnectDevice OX_CamL_CreateHandle OX_CamL_DestroyHandle OX_CamL_DisConnectDevice
  OX_CamL_EnumDevice OX_CamL_GetDeviceBaudrate OX_CamL_GetDriverVersion OX_CamL_GetGenICamXML
  OX_CamL_GetGenICamZIP OX_CamL_GetOneFrameTimeout OX_CamL_GetSDKVersion OX_CamL_GetSerialPortList
  OX_CamL_GetSupportDeviceBaudrate OX_CamL_GetUpgradeProcess OX_CamL_IsDeviceConnected
  OX_CamL_LocalUpgrade OX_CamL_ReadMem OX_CamL_RegisterExceptionCallBack OX_CamL_SetCamLinkLogPath
  OX_CamL_SetDeviceBaudrate OX_CamL_SetEnumSerialPorts OX_CamL_SetLogDebugLevel OX_CamL_SetSerialTimeOut
  OX_CamL_StartAcquisition OX_CamL_StopAcquisition OX_CamL_WriteMem)
# Every extension is declared as "CAML_API <type> CAML_CALL Brindle_<name>(" in the extension header.
mapfile -t extensions < <(grep -oE 'CAML_CALL[[:space:]]+Brindle_[A-Za-z0-9_]+[[:space:]]*\(' "$source_dir/include/BrindleExt.h" |
  sed -E 's/CAML_CALL[[:space:]]+//; s/[[:space:]]*\($//' | sort -u)
if [ "${#extensions[@]}" -eq 0 ]; then
  echo "no Brindle_ declarations found in $source_dir/include/BrindleExt.h"; exit 1
fi
for name in "${extensions[@]}"; do
  [[ "$name" =~ ^Brindle_[A-Za-z0-9_]+$ ]] || { echo "bad extension name: $name"; exit 1; }
done
want="$(printf '%s\n' "${expected[@]}" "${extensions[@]}" | sort)"

if [ "${BRINDLE_TARGET_OS:-posix}" = win32 ]; then
  dll="$build/bin/Brindle.dll"
  dump="$(x86_64-w64-mingw32-objdump -p "$dll")"
  # The export name table: lines "[ n] name" after "[Ordinal/Name Pointer] Table".
  got="$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
         sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]\+\([^[:space:]]\+\).*/\1/p' | sort)"
  imports="$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)"
  allowed='^(kernel32|advapi32|ws2_32|msvcrt|ole32|user32|ucrtbase|api-ms-win-.*)\.dll$'
  bad="$(printf '%s\n' "$imports" | grep -Ev "$allowed" || true)"
  if [ -n "$bad" ]; then
    echo "non-system DLL imports:"; echo "$bad"; exit 1
  fi
else
  lib="$build/bin/libBrindle.so"
  got="$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwDdBbRr]$/ {print $3}' | grep -v '^_' | sort || true)"
  # The C++ runtime may export weak/vague-linkage symbols of its own; what counts is ours.
  got="$(printf '%s\n' "$got" | grep -v '^$' | grep -Ev '^(_Z|__)' || true)"
fi

if [ "$got" != "$want" ]; then
  echo "exports differ from the 26 plus ${#extensions[@]} Brindle_ ones expected:"
  diff <(echo "$want") <(echo "$got") || true
  exit 1
fi
echo "26 exports plus ${#extensions[@]} Brindle_ extensions, as expected"
