# Sourced by package.sh and test-packages.sh: the folders a release is made from and into,
# and whether the Windows package is wanted. Expects $root.
# shellcheck shell=bash
build="${BUILD_DIR:-$root/build}"
win_build="${WIN_BUILD_DIR:-$root/build-win}"
dist="${DIST_DIR:-$root/dist}"
windows=1
if [ "${QUOR_SKIP_WINDOWS:-0}" = 1 ]; then windows=0; fi
