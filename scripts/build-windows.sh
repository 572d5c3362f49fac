#!/usr/bin/env bash
# Cross-builds the Windows x64 plug-in (QuorPlixet.dll, with its version resource) and the
# Windows test host (quor-host-win.exe) with mingw-w64, then checks that the DLL exports
# exactly the two entry points, imports nothing but system DLLs and carries the resource.
#
# Usage: scripts/build-windows.sh [--runtime] [BUILD_DIR]
#   --runtime   also install what running the host under Wine needs (Wine, Xvfb, Mesa)
#   BUILD_DIR   defaults to build-win in the checkout
#
# Safe to run again: packages, GLEW's source and the CMake configuration are reused.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
WANT_RUNTIME=0
BUILD=""
for arg in "$@"; do
  case "$arg" in
    --runtime) WANT_RUNTIME=1 ;;
    -h|--help) sed -n '2,11p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) BUILD=$arg ;;
  esac
done
BUILD=${BUILD:-$ROOT/build-win}
mkdir -p "$BUILD"
BUILD=$(cd "$BUILD" && pwd)

say() { echo "[build-windows] $*"; }
die() { echo "[build-windows] FAIL: $*" >&2; exit 1; }

# ---- Packages ---------------------------------------------------------------------
APT_UPDATED=0
apt_update_once() {
  if [ "$APT_UPDATED" = 0 ]; then
    say "apt-get update"
    apt-get update -qq
    APT_UPDATED=1
  fi
}

ensure_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} = 0 ] && return 0
  [ "$(id -u)" = 0 ] || die "missing packages ${missing[*]} and not root to install them"
  apt_update_once
  say "installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

BUILD_PACKAGES=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
                mingw-w64-x86-64-dev cmake make dpkg-dev libstb-dev)
RUNTIME_PACKAGES=(wine wine64 xvfb xauth libgl1 libgl1-mesa-dri libglx-mesa0)
ensure_packages "${BUILD_PACKAGES[@]}"
[ "$WANT_RUNTIME" = 1 ] && ensure_packages "${RUNTIME_PACKAGES[@]}"

# ---- GLEW from Debian's source package ----------------------------------------------
# GLEW's release tarball (Debian's .orig) ships the generated src/glew.c, so no generator
# run is needed. It is built statically into each Windows binary.
GLEW_CACHE=$BUILD/glew-src

# apt-get source needs deb-src entries; add them beside the existing Debian ones.
ensure_deb_src() {
  if apt-get indextargets 2>/dev/null | grep -q '^Identifier: Sources$'; then return 0; fi
  local list=/etc/apt/sources.list.d/quor-debian-src.sources
  if [ ! -f "$list" ]; then
    local src
    for src in /etc/apt/sources.list.d/*.sources; do
      [ -f "$src" ] || continue
      grep -q 'debian\.org/debian' "$src" || continue
      sed -e 's/^Types:.*$/Types: deb-src/' "$src" >>"$list"
      echo >>"$list"
    done
    if [ ! -s "$list" ] && [ -f /etc/apt/sources.list ]; then
      grep -E '^deb .*debian\.org/debian' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
        >/etc/apt/sources.list.d/quor-debian-src.list || true
      rm -f "$list"
    fi
    say "enabled deb-src entries for the Debian archive"
  fi
  APT_UPDATED=0
  apt_update_once
}

find_glew_tree() {
  local dir
  for dir in "$GLEW_CACHE"/glew-*/; do
    [ -f "$dir/src/glew.c" ] && [ -f "$dir/include/GL/glew.h" ] && [ -f "$dir/include/GL/wglew.h" ] \
      && { echo "${dir%/}"; return 0; }
  done
  return 1
}

if ! GLEW_DIR=$(find_glew_tree); then
  mkdir -p "$GLEW_CACHE"
  if ! ls "$GLEW_CACHE"/glew_*.dsc >/dev/null 2>&1; then
    ensure_deb_src
    say "fetching GLEW's source package"
    (cd "$GLEW_CACHE" && apt-get source --download-only -qq glew) || die "apt-get source glew"
  fi
  dsc=$(ls "$GLEW_CACHE"/glew_*.dsc | head -n1)
  say "unpacking $(basename "$dsc")"
  rm -rf "$GLEW_CACHE"/glew-*/
  (cd "$GLEW_CACHE" && dpkg-source --no-check -x "$(basename "$dsc")" >/dev/null) || die "dpkg-source -x"
  GLEW_DIR=$(find_glew_tree) || die "GLEW's source tree has no generated src/glew.c"
fi
say "GLEW: $GLEW_DIR"

# ---- The plug-in DLL --------------------------------------------------------------
TOOLCHAIN=$ROOT/cmake/toolchain-mingw64.cmake
GENERATOR=()
command -v ninja >/dev/null && GENERATOR=(-G Ninja)

configure() {  # source dir, build dir, extra arguments...
  local src=$1 dir=$2; shift 2
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$src" -B "$dir" "${GENERATOR[@]}" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
      -DCMAKE_BUILD_TYPE=Release -DQUOR_GLEW_DIR="$GLEW_DIR" "$@" >/dev/null
  else
    # Keeps an existing tree pointed at the current GLEW folder.
    cmake "$dir" -DQUOR_GLEW_DIR="$GLEW_DIR" "$@" >/dev/null
  fi
}

say "building QuorPlixet.dll"
configure "$ROOT" "$BUILD" -DQUOR_BUILD_TESTS=OFF -DQUOR_BUILD_HOST=OFF
cmake --build "$BUILD" -j2 --target QuorPlixet
DLL=$BUILD/QuorPlixet.dll
[ -f "$DLL" ] || die "no $DLL"

say "building quor-host-win.exe"
configure "$ROOT/host/win" "$BUILD/host-win" -DQUOR_SOURCE_DIR="$ROOT"
cmake --build "$BUILD/host-win" -j2
HOST=$BUILD/host-win/quor-host-win.exe
[ -f "$HOST" ] || die "no $HOST"

# ---- Export and import tables ------------------------------------------------------
OBJDUMP=x86_64-w64-mingw32-objdump
# DLLs every Windows x64 installation has; anything else would have to ship with us.
SYSTEM_DLLS="kernel32.dll msvcrt.dll opengl32.dll user32.dll gdi32.dll advapi32.dll"

check_imports() {  # binary
  local bin=$1 dll bad=0
  for dll in $("$OBJDUMP" -p "$bin" | awk '/DLL Name:/ {print $3}'); do
    if ! grep -qw "$(echo "$dll" | tr 'A-Z' 'a-z')" <<<"$SYSTEM_DLLS"; then
      echo "[build-windows] $(basename "$bin") imports $dll, which is not a system DLL" >&2
      bad=1
    fi
  done
  return $bad
}

exports=$("$OBJDUMP" -p "$DLL" | awk '
  /^\[Ordinal\/Name Pointer\] Table/ {inside = 1; next}
  inside && NF == 0 {inside = 0}
  inside {print $NF}' | sort | tr '\n' ' ')
[ "$exports" = "SetLogCallback plugMain " ] || die "QuorPlixet.dll exports [$exports], expected plugMain and SetLogCallback"
check_imports "$DLL" || die "QuorPlixet.dll needs non-system DLLs"
# The version resource (windres, from packaging/QuorPlixet.rc.in) is what Explorer shows.
"$OBJDUMP" -h "$DLL" | grep -q ' \.rsrc ' || die "QuorPlixet.dll has no version resource"
check_imports "$HOST" || die "quor-host-win.exe needs non-system DLLs"

say "exports: $exports"
say "imports: $("$OBJDUMP" -p "$DLL" | awk '/DLL Name:/ {printf "%s ", $3}')"
say "OK $DLL"
say "OK $HOST"
