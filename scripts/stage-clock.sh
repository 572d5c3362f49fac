# Sourced by the test scripts that end on one line of result and stage times
# (test-windows.sh, test-packages.sh).
#   stage_clock_start TAG    the clock starts; stages announce themselves as "[TAG] == NAME"
#   stage NAME               a stage begins, and the one before it ends
#   stage_clock_report NAME CODE RESULT TEXT
#                            prints "NAME: PASS (TEXT; total ...; stage=time ...)" when RESULT is
#                            PASS, else "NAME: FAIL at stage ... (exit CODE; ...)"; returns the
#                            exit code to leave with (never 0 on FAIL)
STAGE="start"
STAGE_TAG=""
STAGE_TIMINGS=""
elapsed() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN {printf "%.1f", b - a}'; }

stage_clock_start() {
  STAGE_TAG=$1
  STAGE_CLOCK_START=$(date +%s.%N)
  STAGE_START=$STAGE_CLOCK_START
}

stage_clock_lap() {
  [ "$STAGE" = start ] || STAGE_TIMINGS="$STAGE_TIMINGS $STAGE=$(elapsed "$STAGE_START")s"
  STAGE_START=$(date +%s.%N)
}

stage() {
  stage_clock_lap
  STAGE=$1
  echo "[$STAGE_TAG] == $1"
}

stage_clock_report() {  # name, exit code, PASS or FAIL, what passed
  local code=$2
  stage_clock_lap
  STAGE_CLOCK_TOTAL=$(elapsed "$STAGE_CLOCK_START")
  if [ "$3" = PASS ]; then
    echo "$1: PASS ($4; total ${STAGE_CLOCK_TOTAL}s;$STAGE_TIMINGS)"
  else
    echo "$1: FAIL at stage \"$STAGE\" (exit $code; total ${STAGE_CLOCK_TOTAL}s;$STAGE_TIMINGS)"
    [ "$code" = 0 ] && code=1
  fi
  return "$code"
}
