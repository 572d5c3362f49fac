#!/usr/bin/env bash
# Makes the release packages into dist/:
#   QuorPlixet-<version>-windows-x64.zip     QuorPlixet.dll, INSTALL.txt, Guide.html,
#   QuorPlixet-<version>-linux-x86_64.tar.gz  CHANGELOG.md, THIRD-PARTY-NOTICES.txt
#   SHA256SUMS                                (QuorPlixet.so in the tar.gz)
# Each is CPack's package of a build's component "release" (cmake/Packaging.cmake); the
# builds are reused when they exist: build/ for Linux, build-win/ (scripts/build-windows.sh)
# for Windows.
#
# Usage: scripts/package.sh [--no-windows]
#   --no-windows   the Linux package only (also QUOR_SKIP_WINDOWS=1)
#   BUILD_DIR, WIN_BUILD_DIR and DIST_DIR name other folders.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=scripts/release-folders.sh
source "$root/scripts/release-folders.sh"
for arg in "$@"; do
  case "$arg" in
    --no-windows) windows=0 ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) echo "package: unknown argument \"$arg\"" >&2; exit 2 ;;
  esac
done
say() { echo "[package] $*"; }
die() { echo "[package] $*" >&2; exit 1; }

# A performer gets the release build and nothing of the test builds.
check_release_tree() {  # build folder
  local cache=$1/CMakeCache.txt option
  grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$cache" \
    || die "$1 is not a Release build ($(grep '^CMAKE_BUILD_TYPE:' "$cache")); package a Release build"
  for option in QUOR_SANITIZE QUOR_SANITIZE_THREAD QUOR_GL_FAULTS QUOR_FUZZ; do
    if grep -q "^$option:BOOL=ON$" "$cache"; then die "$1 is a test build ($option=ON); package a plain build"; fi
  done
}

# Builds the release files of one tree and packs them with CPack; prints the package's path.
pack() {  # build folder
  local tree=$1 out=$1/cpack
  check_release_tree "$tree"
  cmake --build "$tree" -j2 --target package-files >&2
  rm -rf "$out"
  cpack --config "$tree/CPackConfig.cmake" -B "$out" >"$tree/cpack.log" 2>&1 \
    || { cat "$tree/cpack.log" >&2; die "cpack failed in $tree"; }
  find "$out" -maxdepth 1 -type f -name 'QuorPlixet-*' | head -n1
}

bash "$root/scripts/setup.sh"
packages=()

say "Linux: $build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
packages+=("$(pack "$build")")

if [ "$windows" = 1 ]; then
  say "Windows: $win_build"
  bash "$root/scripts/build-windows.sh" "$win_build" >&2
  packages+=("$(pack "$win_build")")
fi

mkdir -p "$dist"
rm -f "$dist"/QuorPlixet-* "$dist/SHA256SUMS"
for p in "${packages[@]}"; do
  [ -f "$p" ] || die "CPack left no package ($p)"
  mv "$p" "$dist/"
done
(cd "$dist" && sha256sum QuorPlixet-* >SHA256SUMS)
for p in "$dist"/QuorPlixet-* "$dist/SHA256SUMS"; do
  say "$(basename "$p")  $(stat -c %s "$p") bytes"
done
say "packages in $dist"
