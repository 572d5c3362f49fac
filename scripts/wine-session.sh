# Sourced by the scripts that run Windows programs under Wine (test-windows.sh,
# test-packages.sh): a virtual X display, since Wine's GL needs one (without it a host fails
# at SetPixelFormat), and a Wine prefix.
#   wine_session_start DIR [PREFIX]   Xvfb, its logs in DIR, and the prefix PREFIX (default
#                            DIR/prefix); sets DISPLAY, WINEPREFIX. Making a prefix takes half
#                            a minute, so the scripts keep one in the Windows build folder and
#                            each run after the first only brings it up to date.
#   wine_session_stop        ends both; safe to call twice, and when nothing was started
#   wine_run LOG PROGRAM ARGS...   runs a program, its output in LOG with plain line ends
#   winpath PATH             the path as a Windows program sees it (Z:\...)
WINE_SESSION_XVFB_PID=""
WINE_SESSION_PREFIX=""

wine_session_log() {  # message, log file
  echo "[wine] $1" >&2
  [ -f "$2" ] && sed 's/^/    /' "$2" >&2
  return 1
}

wine_session_start() {  # folder, prefix
  local dir=$1 prefix=${2:-$1/prefix}
  Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
  WINE_SESSION_XVFB_PID=$!
  for _ in $(seq 100); do
    [ -s "$dir/display" ] && break
    kill -0 "$WINE_SESSION_XVFB_PID" 2>/dev/null || { wine_session_log "Xvfb stopped" "$dir/xvfb.log"; return 1; }
    sleep 0.1
  done
  [ -s "$dir/display" ] || { wine_session_log "Xvfb gave no display number" "$dir/xvfb.log"; return 1; }
  export DISPLAY=":$(head -n1 "$dir/display")"
  export WINEPREFIX="$prefix" WINEDEBUG=-all
  # No Mono or Gecko installers: the hosts need neither.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  WINE_SESSION_PREFIX=$WINEPREFIX
  # -i makes a prefix; on one that exists, wineboot only starts it (-u would redo the set-up).
  local boot=(-i)
  [ -f "$prefix/system.reg" ] && boot=()
  wineboot "${boot[@]}" >"$dir/wineboot.log" 2>&1 || { wine_session_log "wineboot failed" "$dir/wineboot.log"; return 1; }
}

wine_session_stop() {
  if [ -n "$WINE_SESSION_PREFIX" ]; then
    WINEPREFIX="$WINE_SESSION_PREFIX" wineserver -k >/dev/null 2>&1
    WINEPREFIX="$WINE_SESSION_PREFIX" wineserver -w >/dev/null 2>&1
    WINE_SESSION_PREFIX=""
  fi
  if [ -n "$WINE_SESSION_XVFB_PID" ]; then
    kill "$WINE_SESSION_XVFB_PID" 2>/dev/null
    wait "$WINE_SESSION_XVFB_PID" 2>/dev/null
    WINE_SESSION_XVFB_PID=""
  fi
  return 0
}

# Windows text mode ends lines with CR LF; the checks read plain lines.
wine_run() {  # log file, program, arguments...
  local log=$1 status=0
  shift
  wine "$@" >"$log.raw" 2>&1 || status=$?
  tr -d '\r' <"$log.raw" >"$log"
  return "$status"
}

winpath() { echo "Z:${1//\//\\}"; }
