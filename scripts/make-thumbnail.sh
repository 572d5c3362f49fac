#!/usr/bin/env bash
# Renders the plug-in's browser picture (GET_THUMBNAIL) with quor-host and stores it as
# plugin/thumbnail.png, which the build embeds: the television over the walking test
# figure, 160x90, over black, on the host clock so that every run gives the same picture.
# Run it after a change to the look; the GL suite fails while the embedded picture and
# what the build renders drift apart.
#
# Usage: scripts/make-thumbnail.sh [BUILD_DIR]   (default build; configured when needed)
#    or: cmake --build BUILD_DIR --target thumbnail
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
# The build target has built both already.
if [ "${QUOR_THUMBNAIL_BUILT:-0}" != 1 ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$build" -j2 --target QuorPlixet quor-host
fi
export MESA_GL_VERSION_OVERRIDE=4.1 MESA_GLSL_VERSION_OVERRIDE=410 FX_DEMO_CLOCK=1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quor-thumbnail.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# Frame 25: the figure has started to walk; the settings must match the GL suite's check.
"$build/host/quor-host" render "$build/QuorPlixet.so" --source test --size 160x90 --frames 26 --every 26 \
  --over-black --out "$tmp" --prefix thumbnail >/dev/null
cp "$tmp/thumbnail_00025.png" "$root/plugin/thumbnail.png"
echo "make-thumbnail: wrote $root/plugin/thumbnail.png; rebuild to embed it"
