#!/usr/bin/env bash
# Builds the plug-in and renders a few frames of it over the built-in test source.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
out="${DEMO_OUT:-$root/out/demo}"
# Only what the demo runs: the plug-in and the host, not the test suites.
QUOR_BUILD_TARGETS="QuorPlixet quor-host" bash "$root/scripts/build.sh"
export MESA_GL_VERSION_OVERRIDE=4.1 MESA_GLSL_VERSION_OVERRIDE=410
host="$build/host/quor-host"
plugin="$build/QuorPlixet.so"
mkdir -p "$out"
# Frames 0, 20, 40, 60 and 80: the figure stands, then walks (the analysis needs every frame).
"$host" render "$plugin" --source test --size 640x360 --frames 81 --every 20 --out "$out" --prefix single
"$host" render "$plugin" --source test --size 640x360 --frames 81 --every 20 --out "$out" --prefix wall \
  --set Mode=Wall --set Count=9
echo "demo: frames written to $out"
