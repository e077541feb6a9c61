#!/usr/bin/env bash
# Checks the cross-built programs and DLLs in <bin dir>: each imports only
# Windows system DLLs (and our own plexa_os.dll), so it runs on a bare
# Windows; qsv_norvclient.dll exports exactly its four entry points and
# imports from plexa_os.dll only what the module may.
set -euo pipefail
bin=$1
objdump=${PLEXA_OBJDUMP:-x86_64-w64-mingw32-objdump}
failed=0

allowed='^(kernel32|kernelbase|ntdll|msvcrt|user32|advapi32|shell32|ole32|oleaut32|ws2_32|bcrypt|api-ms-win-[a-z0-9-]+|plexa_os)\.dll$'
shopt -s nullglob
files=("$bin"/*.dll "$bin"/*.exe)
if [ ${#files[@]} -eq 0 ]; then
  echo "no programs or DLLs in $bin" >&2
  exit 1
fi
for file in "${files[@]}"; do
  while read -r dll; do
    if ! echo "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$allowed"; then
      echo "$(basename "$file") imports $dll, which Windows does not ship" >&2
      failed=1
    fi
  done < <("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
done

module="$bin/qsv_norvclient.dll"
if [ ! -f "$module" ]; then
  echo "qsv_norvclient.dll was not built" >&2
  exit 1
fi
exports=$("$objdump" -p "$module" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
expected="GetNorvClientDependSvr GetNorvClientInfo GetNorvClientInit GetNorvClientInstance "
if [ "$exports" != "$expected" ]; then
  echo "qsv_norvclient.dll exports [$exports], expected [$expected]" >&2
  failed=1
fi

# From plexa_os.dll the module imports the thread, event and mutex classes,
# GetTimeSinceStart and SleepX, and nothing else; it waits for its threads
# itself, with WaitForMultipleObjects.
cxxfilt=${PLEXA_CXXFILT:-x86_64-w64-mingw32-c++filt}
imports_of() {
  "$objdump" -p "$module" | awk -v dll="$1" '
    /^[[:space:]]*DLL Name:/ { inside = tolower($3) == dll; next }
    inside && /^[[:space:]]*$/ { inside = 0 }
    inside && /^[[:space:]]*[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+/ { print $3 }'
}
os_imports=$(imports_of plexa_os.dll | "$cxxfilt")
if [ -z "$os_imports" ]; then
  echo "qsv_norvclient.dll imports nothing from plexa_os.dll" >&2
  failed=1
fi
listed='^((vtable|typeinfo|typeinfo name) for )?PLEXA2::(CThread|CEvent|CThreadMutex)(::|$)|^PLEXA2::(GetTimeSinceStart|SleepX)\('
while read -r name; do
  if [ -n "$name" ] && ! echo "$name" | grep -Eq "$listed"; then
    echo "qsv_norvclient.dll imports $name from plexa_os.dll, which is not among what the module may import" >&2
    failed=1
  fi
done <<<"$os_imports"
if ! imports_of kernel32.dll | grep -qx WaitForMultipleObjects; then
  echo "qsv_norvclient.dll does not wait for its threads with WaitForMultipleObjects" >&2
  failed=1
fi

if [ $failed -ne 0 ]; then exit 1; fi
echo "${#files[@]} files import only system DLLs; qsv_norvclient.dll exports its four entry points and imports from plexa_os.dll only:"
echo "$os_imports" | sed 's/^/  /'
