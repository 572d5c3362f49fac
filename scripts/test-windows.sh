#!/usr/bin/env bash
# Builds the Windows plug-in and test host, runs them under Wine on a virtual X display
# and checks that the DLL renders the same frames as the Linux build of the same source:
# load, discovery (parameter list with groups, the thumbnail compared byte for byte),
# instantiate, a few frames of the default picture compared pixel by pixel, de-instantiate,
# deinitialise; then the same frames once more from a careless host that hands over its own
# GL state, which it must get back.
#
# Usage: scripts/test-windows.sh [NATIVE_BUILD_DIR] [--win-build DIR] [--size WxH] [--frames N]
#                                [--keep-frames DIR]
#   NATIVE_BUILD_DIR    Linux build tree for quor-host and QuorPlixet.so (also --native-build DIR;
#                       default build-winref; configured when it has no CMakeCache.txt)
#   --win-build DIR     Windows build tree (default build-win)
#   --size WxH          frame size (default 160x90)
#   --frames N          frames to render and compare (default 4)
#   --keep-frames DIR   copy both builds' PNG frames there before the temporary folder goes
#
# The last line is "windows-dll: PASS ..." or "windows-dll: FAIL ..."; the exit code is 0
# only on PASS.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
NATIVE_BUILD=$ROOT/build-winref
WIN_BUILD=$ROOT/build-win
SIZE=160x90
FRAMES=4
KEEP=""
while [ $# -gt 0 ]; do
  case "$1" in
    --native-build) NATIVE_BUILD=$2; shift 2 ;;
    --win-build) WIN_BUILD=$2; shift 2 ;;
    --size) SIZE=$2; shift 2 ;;
    --frames) FRAMES=$2; shift 2 ;;
    --keep-frames) KEEP=$2; shift 2 ;;
    -h|--help) sed -n '2,17p' "${BASH_SOURCE[0]}"; exit 0 ;;
    -*) echo "test-windows: unknown option \"$1\"" >&2; exit 2 ;;
    *) NATIVE_BUILD=$1; shift ;;
  esac
done

say() { echo "[test-windows] $*"; }
# shellcheck source=scripts/stage-clock.sh
source "$ROOT/scripts/stage-clock.sh"
stage_clock_start test-windows
# shellcheck source=scripts/wine-session.sh
source "$ROOT/scripts/wine-session.sh"
TMP=""
RESULT="FAIL"
cleanup() {
  local code=$?
  set +e
  wine_session_stop
  if [ -n "$TMP" ] && [ -n "$KEEP" ]; then
    mkdir -p "$KEEP" && cp "$TMP"/linux/*.png "$TMP"/win/*.png "$KEEP"/ 2>/dev/null
  fi
  [ -n "$TMP" ] && rm -rf "$TMP"
  stage_clock_report windows-dll "$code" "$RESULT" \
    "$FRAMES frames at $SIZE match the Linux build within 1/255, from the default state and from a careless host's"
  exit $?
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Prints a log file, then fails the current stage.
fail_with_log() {
  say "$1"
  [ -f "$2" ] && sed 's/^/    /' "$2" >&2
  exit 1
}

# ---- Builds ----------------------------------------------------------------------
stage "windows build"
bash "$ROOT/scripts/build-windows.sh" --runtime "$WIN_BUILD"
DLL=$WIN_BUILD/QuorPlixet.dll
HOST_EXE=$WIN_BUILD/host-win/quor-host-win.exe

stage "linux build"
if [ ! -f "$NATIVE_BUILD/CMakeCache.txt" ]; then
  GENERATOR=()
  command -v ninja >/dev/null && GENERATOR=(-G Ninja)
  cmake -S "$ROOT" -B "$NATIVE_BUILD" "${GENERATOR[@]}" -DCMAKE_BUILD_TYPE=Release -DQUOR_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$NATIVE_BUILD" -j2 --target QuorPlixet quor-host
LINUX_HOST=$NATIVE_BUILD/host/quor-host
LINUX_PLUGIN=$NATIVE_BUILD/QuorPlixet.so
[ -x "$LINUX_HOST" ] || { say "no $LINUX_HOST"; exit 1; }
[ -f "$LINUX_PLUGIN" ] || { say "no $LINUX_PLUGIN"; exit 1; }

# ---- The same input and clock on both sides -----------------------------------------
export MESA_GL_VERSION_OVERRIDE=4.1 MESA_GLSL_VERSION_OVERRIDE=410
# The plug-in's own clock follows the host's time, so frames are reproducible.
export FX_DEMO_CLOCK=1
TMP=$(mktemp -d "${TMPDIR:-/tmp}/quor-test-windows.XXXXXX")
mkdir -p "$TMP/linux" "$TMP/win"

stage "linux reference"
# Straight alpha and over black: together they give the exact premultiplied frame.
"$LINUX_HOST" render "$LINUX_PLUGIN" --source test --size "$SIZE" --frames "$FRAMES" --check-state \
  --out "$TMP/linux" --prefix linux >"$TMP/linux.log" 2>&1 || fail_with_log "quor-host render failed" "$TMP/linux.log"
"$LINUX_HOST" render "$LINUX_PLUGIN" --source test --size "$SIZE" --frames "$FRAMES" --over-black \
  --out "$TMP/linux" --prefix linux-black >>"$TMP/linux.log" 2>&1 \
  || fail_with_log "quor-host render --over-black failed" "$TMP/linux.log"
"$LINUX_HOST" info "$LINUX_PLUGIN" --thumbnail "$TMP/linux/thumbnail.png" >>"$TMP/linux.log" 2>&1 \
  || fail_with_log "quor-host info --thumbnail failed" "$TMP/linux.log"
tail -n1 "$TMP/linux.log"

# ---- Wine on a virtual display -------------------------------------------------------
stage "xvfb and wine prefix"
wine_session_start "$TMP" "$WIN_BUILD/wine-prefix" || exit 1
say "DISPLAY=$DISPLAY"

stage "wine discovery"
wine_run "$TMP/info.log" "$HOST_EXE" info "$(winpath "$DLL")" --thumbnail "$(winpath "$TMP/win/thumbnail.png")" \
  || fail_with_log "quor-host-win info failed" "$TMP/info.log"
cat "$TMP/info.log"
grep -q '^parameters *[1-9]' "$TMP/info.log" || fail_with_log "the DLL listed no parameters" "$TMP/info.log"
for group in Television Motion Look Debris Mask Output; do
  grep -q "^ *[0-9]*  [A-Za-z_0-9]* *$group " "$TMP/info.log" || fail_with_log "no parameter in the group $group" /dev/null
done
cmp -s "$TMP/linux/thumbnail.png" "$TMP/win/thumbnail.png" \
  || fail_with_log "the DLL's thumbnail differs from the Linux build's" /dev/null

stage "wine render and compare"
status=0
wine_run "$TMP/render.log" "$HOST_EXE" render "$(winpath "$DLL")" --size "$SIZE" --frames "$FRAMES" --check-state \
  --out "$(winpath "$TMP/win")" --prefix win --reference "$(winpath "$TMP/linux/linux")" --tolerance 1 || status=$?
grep -v '^\(  \|loaded\|id \|name \|type \|API\|inputs\|wants\|log callback\|parameters\)' "$TMP/render.log" || true
[ "$status" = 0 ] || fail_with_log "quor-host-win render answered $status" /dev/null
grep -q '^deinstantiated' "$TMP/render.log" || fail_with_log "no clean de-instantiation" /dev/null
grep -q '^deinitialised' "$TMP/render.log" || fail_with_log "no deinitialisation" /dev/null
grep -q '^reference *all frames' "$TMP/render.log" || fail_with_log "frames differ from the Linux build" /dev/null
[ "$(grep -c 'match$' "$TMP/render.log")" = "$FRAMES" ] || fail_with_log "not every frame was compared" /dev/null

stage "wine careless host"
# Blending, scissor, culling, samplers, its own bindings and more left in place before every
# call: the same pictures as the Linux build drew from the default state.
status=0
wine_run "$TMP/habits.log" "$HOST_EXE" render "$(winpath "$DLL")" --size "$SIZE" --frames "$FRAMES" --check-state \
  --host-habits --out "$(winpath "$TMP/win")" --prefix win-habits --reference "$(winpath "$TMP/linux/linux")" \
  --tolerance 1 || status=$?
grep '^\(frame\|deinstantiated\|reference\)' "$TMP/habits.log" || true
[ "$status" = 0 ] || fail_with_log "quor-host-win render --host-habits answered $status" "$TMP/habits.log"
grep -q "^deinstantiated (the host's own GL state" "$TMP/habits.log" || fail_with_log "no clean de-instantiation" /dev/null
grep -q '^reference *all frames' "$TMP/habits.log" || fail_with_log "frames differ from the Linux build" /dev/null

RESULT=PASS
