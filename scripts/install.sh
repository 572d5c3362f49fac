#!/usr/bin/env bash
# Builds the plug-in and puts it where FFGL hosts look for plug-ins, or into a folder you name.
#
# Usage: scripts/install.sh [--windows] [DIR]
#   (Linux)    build/QuorPlixet.so into DIR; default ~/.local/lib/freeframe
#   --windows  QuorPlixet.dll from scripts/build-windows.sh (build-win/) into DIR, which is
#              needed: the Windows host's plug-in folder as this machine sees it, e.g.
#              "/mnt/c/Users/NAME/Documents/Resolume Arena/Extra Effects" under WSL
# The plug-in lands in DIR itself. (cmake --install BUILD --prefix P does the same for the
# build's own rule: P/lib/freeframe on Linux, P itself for the Windows build.)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
windows=0
dir=""
for arg in "$@"; do
  case "$arg" in
    --windows) windows=1 ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    -*) echo "install: unknown option \"$arg\"" >&2; exit 2 ;;
    *) [ -z "$dir" ] || { echo "install: one folder only, got \"$dir\" and \"$arg\"" >&2; exit 2; }
       dir=$arg ;;
  esac
done

if [ "$windows" = 1 ]; then
  [ -n "$dir" ] || { echo "install: --windows needs the host's plug-in folder, e.g." \
    "\"/mnt/c/Users/NAME/Documents/Resolume Arena/Extra Effects\"" >&2; exit 2; }
  build="${WIN_BUILD_DIR:-$root/build-win}"
  bash "$root/scripts/build-windows.sh" "$build"
  file="$build/QuorPlixet.dll"
else
  dir="${dir:-$HOME/.local/lib/freeframe}"
  build="${BUILD_DIR:-$root/build}"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$build" -j2 --target QuorPlixet
  file="$build/QuorPlixet.so"
fi
[ -f "$file" ] || { echo "install: the build left no $file" >&2; exit 1; }
mkdir -p "$dir" || { echo "install: cannot make the folder \"$dir\"" >&2; exit 1; }
install -m 0755 "$file" "$dir/" || { echo "install: cannot write into \"$dir\"" >&2; exit 1; }
echo "install: $(basename "$file") is in $dir; restart the host (or rescan its plug-ins) to see it"
