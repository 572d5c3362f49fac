#!/usr/bin/env bash
# Builds the plug-in of another revision beside the working tree, for comparisons:
# the revision's files are exported (git archive, no checkout) into
# build/rev-<commit>/src and built in build/rev-<commit>/build, once per commit.
# Prints the path of that revision's QuorPlixet.so as its last line.
#
# Usage: scripts/build-rev.sh REV     (a commit, branch or tag, e.g. main, HEAD~2, 3df10bc)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: scripts/build-rev.sh REV" >&2
  exit 2
fi
rev="$1"
if ! commit="$(git -C "$root" rev-parse --verify --quiet "$rev^{commit}")"; then
  echo "build-rev: \"$rev\" names no commit of this repository" >&2
  exit 2
fi
dir="${QUOR_REV_DIR:-$root/build}/rev-${commit:0:12}"
plugin="$dir/build/QuorPlixet.so"
if [ ! -f "$plugin" ]; then
  rm -rf "$dir/src"
  mkdir -p "$dir/src"
  git -C "$root" archive "$commit" | tar -x -C "$dir/src"
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  echo "build-rev: building ${commit:0:12} ($rev) in $dir" >&2
  cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
  cmake --build "$dir/build" -j"$(nproc)" --target QuorPlixet >/dev/null
fi
echo "$plugin"
