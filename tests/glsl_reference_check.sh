#!/usr/bin/env bash
# Every shader text the plug-in can build, through the Khronos reference compiler: the GL
# test suite writes them (one file a stage) and glslangValidator checks each as GLSL for
# OpenGL, with the stage named.
# Usage: tests/glsl_reference_check.sh path/to/quor_gl_tests
set -euo pipefail
tests="${1:?usage: glsl_reference_check.sh path/to/quor_gl_tests}"
if ! command -v glslangValidator >/dev/null; then
  echo "glsl check: glslangValidator is not installed (Debian's glslang-tools; scripts/setup.sh installs it)" >&2
  exit 1
fi
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
QUOR_SHADER_DUMP="$dir" "$tests" --gtest_filter=ShaderTexts.EveryProgramThePlugInCanBuildIsPortable
failed=0
count=0
for file in "$dir"/*.vert "$dir"/*.frag; do
  [ -e "$file" ] || continue
  count=$((count + 1))
  if ! out="$(glslangValidator -S "${file##*.}" "$file" 2>&1)"; then
    echo "glsl check: the reference compiler rejects a ${file##*.} text ($(basename "$file")):" >&2
    echo "$out" >&2
    failed=1
  fi
done
if [ "$count" = 0 ]; then
  echo "glsl check: no shader texts were written" >&2
  exit 1
fi
echo "glsl check: $count stage texts through glslangValidator, $([ "$failed" = 0 ] && echo "all valid" || echo "some rejected")"
exit "$failed"
