#!/usr/bin/env bash
# The Windows build: cross-compiles with MinGW-w64 and runs the test programs
# under Wine through CTest.
#   scripts/windows-test.sh [BUILD_DIR]
# BUILD_DIR (absolute, or relative to the current folder) holds everything the
# build makes, its sources fetched and its Wine prefix included; default:
# build-win in the repository.
set -euo pipefail
build=""
if [ -n "${1:-}" ]; then
  case $1 in
    /*) build=$1 ;;
    *) build="$PWD/$1" ;;
  esac
fi
cd "$(dirname "$0")/.."
[ -n "$build" ] || build="$PWD/build-win"
jobs=${PLEXA_JOBS:-$(nproc)}

# The cross compiler and Wine, installed when missing (idempotent, quiet).
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || [ ! -x /usr/lib/wine/wine64 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    g++-mingw-w64-x86-64-posix wine64 dpkg-dev >/dev/null
fi
for tool in x86_64-w64-mingw32-g++-posix /usr/lib/wine/wine64; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "windows-test: $tool is missing (packages g++-mingw-w64-x86-64-posix and wine64)" >&2
    exit 1
  fi
done

t0=$(date +%s)

# pugixml for the target, from Debian's source package (apt checks it against
# the signed index). A private apt state, so the machine's setup is untouched.
pugixml="$build/_deps/pugixml"
if [ ! -f "$pugixml/src/pugixml.cpp" ]; then
  apt_dir="$build/_deps/apt"
  mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache" "$apt_dir/download" "$pugixml"
  # The machine's own package sources, as source entries.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed 's/^Types: *deb$/Types: deb-src/' "$f"
    echo
  done >"$apt_dir/parts/machine-src.sources"
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$apt_dir/parts/machine-src.list"
  fi
  apt_opts=(-qq -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/parts"
    -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root)
  apt-get "${apt_opts[@]}" update
  (cd "$apt_dir/download" && apt-get "${apt_opts[@]}" source --download-only pugixml >/dev/null)
  tar -xf "$apt_dir"/download/pugixml_*.orig.tar.* -C "$pugixml" --strip-components=1
fi

cmake -S . -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPLEXA_BUILD_TESTS=ON -DPLEXA_BUILD_BENCH=OFF -DPLEXA_BUILD_FUZZ=OFF \
  -DPLEXA_PUGIXML_SOURCE="$pugixml"
cmake --build "$build" -j"$jobs"
# Wine's start-up dominates: set the prefix up and keep one wineserver (and
# Wine's own services) up for the whole run instead of one per program.
export WINEPREFIX="$build/wineprefix"
mkdir -p "$WINEPREFIX"
"${PLEXA_WINESERVER:-/usr/lib/wine/wineserver64}" -p >/dev/null 2>&1 || true
cmake/wine-run.sh "$WINEPREFIX" cmd /c exit >/dev/null 2>&1 || true
trap '"${PLEXA_WINESERVER:-/usr/lib/wine/wineserver64}" -k >/dev/null 2>&1 || true' EXIT
ctest --test-dir "$build" --output-on-failure -j4
echo "windows-test: done in $(( $(date +%s) - t0 )) s"
