#!/usr/bin/env bash
# Checks the release packages as a performer gets them: makes them (scripts/package.sh, from
# the builds that exist), unpacks each into an empty folder, and checks
#   - the files: exactly the plug-in, INSTALL.txt, Guide.html, CHANGELOG.md and
#     THIRD-PARTY-NOTICES.txt in one folder named as the package, nothing else; no debug
#     sections or symbol table in the plug-in; the guide a page with nothing outside it;
#     dist/ holding the packages and a SHA256SUMS that checks;
#   - the versions: CMakeLists.txt's, the package's name, CHANGELOG.md's newest entry,
#     INSTALL.txt's title, the plug-in's FFGL version and quor-host's (quor-host info), and
#     the DLL's version resource (winedump);
#   - the pictures: quor-host draws the same frames with the unpacked .so as with the build
#     tree's, and under Wine quor-host-win draws the same with the unpacked DLL as with
#     build-win's.
#
# Usage: scripts/test-packages.sh [--no-windows]   (also QUOR_SKIP_WINDOWS=1)
#   BUILD_DIR (default build) and WIN_BUILD_DIR (default build-win) name the builds.
# The last line is "packages: PASS ..." or "packages: FAIL ..."; the exit code is 0 only on PASS.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
win_build="${WIN_BUILD_DIR:-$root/build-win}"
dist="$root/dist"
windows=1
[ "${QUOR_SKIP_WINDOWS:-0}" = 1 ] && windows=0
for arg in "$@"; do
  case "$arg" in
    --no-windows) windows=0 ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *) echo "test-packages: unknown argument \"$arg\"" >&2; exit 2 ;;
  esac
done

START=$(date +%s.%N)
STEP_START=$START
STAGE="start"
TIMINGS=""
elapsed() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN {printf "%.1f", b - a}'; }
stage() {
  [ "$STAGE" = start ] || TIMINGS="$TIMINGS $STAGE=$(elapsed "$STEP_START")s"
  STEP_START=$(date +%s.%N)
  STAGE=$1
  echo "[test-packages] == $1"
}
say() { echo "[test-packages] $*"; }
fail() { echo "[test-packages] $*" >&2; exit 1; }

# shellcheck source=scripts/wine-session.sh
source "$root/scripts/wine-session.sh"
TMP=""
RESULT=FAIL
cleanup() {
  local code=$?
  set +e
  wine_session_stop
  [ -n "$TMP" ] && rm -rf "$TMP"
  TIMINGS="$TIMINGS $STAGE=$(elapsed "$STEP_START")s"
  if [ "$RESULT" = PASS ]; then
    echo "packages: PASS ($SUMMARY; total $(elapsed "$START")s;$TIMINGS)"
  else
    echo "packages: FAIL at stage \"$STAGE\" (exit $code; total $(elapsed "$START")s;$TIMINGS)"
    [ "$code" = 0 ] && code=1
  fi
  exit "$code"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export MESA_GL_VERSION_OVERRIDE=4.1 MESA_GLSL_VERSION_OVERRIDE=410
# The plug-in's clock follows the host's time, so two runs draw the same frames.
export FX_DEMO_CLOCK=1
SIZE=160x90
FRAMES=3

stage "package"
package_args=()
[ "$windows" = 1 ] || package_args+=(--no-windows)
BUILD_DIR="$build" WIN_BUILD_DIR="$win_build" bash "$root/scripts/package.sh" "${package_args[@]}"
TMP=$(mktemp -d "${TMPDIR:-/tmp}/quor-test-packages.XXXXXX")

version=$(sed -n 's/^project(QuorPlixet VERSION \([0-9][0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "CMakeLists.txt names no version X.Y.Z in project() (found \"$version\")"
ffgl_version=${version%.*}
say "version $version (a host shows $ffgl_version)"
linux_name="QuorPlixet-$version-linux-x86_64"
windows_name="QuorPlixet-$version-windows-x64"

stage "dist"
expected="SHA256SUMS $linux_name.tar.gz"
[ "$windows" = 1 ] && expected="$expected $windows_name.zip"
expected=$(tr ' ' '\n' <<<"$expected" | sort | tr '\n' ' ')
found=$(cd "$dist" && find . -mindepth 1 -printf '%P\n' | sort | tr '\n' ' ')
[ "$found" = "$expected" ] || fail "dist/ holds [$found], expected [$expected]"
(cd "$dist" && sha256sum --check --quiet SHA256SUMS) || fail "SHA256SUMS does not check"
for f in "$dist"/QuorPlixet-*; do say "$(basename "$f")  $(stat -c %s "$f") bytes"; done

# Unpacks a package into an empty folder and checks its file list; prints the folder inside.
unpack() {  # package, folder, plug-in file name
  local package=$1 into=$2 plugin=$3 name listing want
  name=$(basename "$package")
  name=${name%.tar.gz}
  name=${name%.zip}
  mkdir "$into"
  # As a user does: tar -xzf, or Windows' "Extract All" (cmake's tar reads zip files).
  (cd "$into" && cmake -E tar xf "$package") || fail "cannot unpack $package"
  listing=$(cd "$into" && find . -mindepth 1 -printf '%P\n' | sort | tr '\n' ' ')
  want=$(printf '%s\n' "$name" "$name/CHANGELOG.md" "$name/Guide.html" "$name/INSTALL.txt" "$name/$plugin" \
           "$name/THIRD-PARTY-NOTICES.txt" | sort | tr '\n' ' ')
  [ "$listing" = "$want" ] || fail "$(basename "$package") holds [$listing], expected [$want]"
  printf '%s\n' "$into/$name"
}

# What every package holds besides the plug-in.
check_texts() {  # unpacked folder
  local dir=$1
  cmake -DVERSION="$version" -DCHANGELOG="$dir/CHANGELOG.md" -P "$root/cmake/CheckChangelog.cmake" \
    || fail "the packaged CHANGELOG.md does not start with $version"
  head -n1 "$dir/INSTALL.txt" | grep -q "^Quor Plixet $version for " || fail "INSTALL.txt's title names no $version"
  # The page stands alone: no picture, style sheet or script from outside it.
  if grep -o -E '(src|href)="[^"#][^"]*"' "$dir/Guide.html" | grep -v -E '^src="data:|^href="https?://' | grep -q .; then
    fail "Guide.html refers to files outside it: $(grep -o -E '(src|href)="[^"#d][^"]*"' "$dir/Guide.html" | head -n3)"
  fi
  [ "$(grep -o 'src="data:image/png' "$dir/Guide.html" | wc -l)" = "$(grep -o '!\[' "$root/docs/parameters.md" | wc -l)" ] \
    || fail "Guide.html does not hold every picture of docs/parameters.md"
  grep -q "^Third-party notices: Quor Plixet $version" "$dir/THIRD-PARTY-NOTICES.txt" \
    || fail "THIRD-PARTY-NOTICES.txt is not the notices of $version"
}

no_debug_sections() {  # objdump, binary
  local sections
  sections=$("$1" -h "$2" | awk '$2 ~ /^\.(debug|zdebug|symtab)/ {print $2}' | tr '\n' ' ')
  [ -z "$sections" ] || fail "$(basename "$2") carries $sections"
}

stage "linux package"
linux_dir=$(unpack "$dist/$linux_name.tar.gz" "$TMP/linux" QuorPlixet.so)
check_texts "$linux_dir"
no_debug_sections objdump "$linux_dir/QuorPlixet.so"
"$build/host/quor-host" info "$linux_dir/QuorPlixet.so" >"$TMP/linux-info.log" 2>&1 \
  || { cat "$TMP/linux-info.log" >&2; fail "quor-host info cannot load the unpacked QuorPlixet.so"; }
grep -E '^(plug-in|name|version|quor-host) ' "$TMP/linux-info.log"
grep -q "^version  *$ffgl_version\$" "$TMP/linux-info.log" || fail "the plug-in's FFGL version is not $ffgl_version"
grep -q "^quor-host  *$version\$" "$TMP/linux-info.log" || fail "quor-host info does not say $version"
"$build/host/quor-host" compare "$build/QuorPlixet.so" "$linux_dir/QuorPlixet.so" --size "$SIZE" --frames "$FRAMES" \
  >"$TMP/compare.log" 2>&1 || { cat "$TMP/compare.log" >&2; fail "quor-host compare failed"; }
grep '^compare' "$TMP/compare.log"
grep -q "largest difference 0/255" "$TMP/compare.log" \
  || fail "the unpacked QuorPlixet.so draws other frames than the build tree's"
SUMMARY="$linux_name.tar.gz $(stat -c %s "$dist/$linux_name.tar.gz") bytes"

if [ "$windows" = 1 ]; then
  stage "windows package"
  windows_dir=$(unpack "$dist/$windows_name.zip" "$TMP/windows" QuorPlixet.dll)
  check_texts "$windows_dir"
  dll=$windows_dir/QuorPlixet.dll
  no_debug_sections x86_64-w64-mingw32-objdump "$dll"
  # The version resource as Explorer's Properties shows it.
  winedump -j resource "$dll" >"$TMP/resource.log" 2>&1 || { cat "$TMP/resource.log" >&2; fail "winedump failed"; }
  tr -d '\r' <"$TMP/resource.log" | grep -E 'FILEVERSION|PRODUCTVERSION|VALUE "(FileVersion|ProductVersion|ProductName)"' \
    | sed 's/^ */  /' | tee "$TMP/resource.txt"
  resource_version="${version//./,},0"
  grep -q "FILEVERSION *$resource_version\$" "$TMP/resource.txt" || fail "the DLL's FILEVERSION is not $resource_version"
  grep -q "PRODUCTVERSION *$resource_version\$" "$TMP/resource.txt" || fail "the DLL's PRODUCTVERSION is not $resource_version"
  grep -q "VALUE \"FileVersion\", *\"$version\"" "$TMP/resource.txt" || fail "the DLL's FileVersion text is not $version"
  grep -q "VALUE \"ProductVersion\", *\"$version\"" "$TMP/resource.txt" || fail "the DLL's ProductVersion text is not $version"

  stage "windows frames"
  host_exe=$win_build/host-win/quor-host-win.exe
  [ -f "$host_exe" ] || fail "no $host_exe (scripts/build-windows.sh makes it)"
  wine_session_start "$TMP" || exit 1
  mkdir -p "$TMP/frames"
  wine_run "$TMP/tree.log" "$host_exe" render "$(winpath "$win_build/QuorPlixet.dll")" --size "$SIZE" \
    --frames "$FRAMES" --out "$(winpath "$TMP/frames")" --prefix tree \
    || { cat "$TMP/tree.log" >&2; fail "quor-host-win cannot render with build-win's DLL"; }
  wine_run "$TMP/unpacked.log" "$host_exe" render "$(winpath "$dll")" --size "$SIZE" --frames "$FRAMES" --check-state \
    --out "$(winpath "$TMP/frames")" --prefix unpacked --reference "$(winpath "$TMP/frames/tree")" --tolerance 0 \
    || { cat "$TMP/unpacked.log" >&2; fail "quor-host-win cannot render with the unpacked DLL"; }
  grep -E '^(loaded|name|reference) ' "$TMP/unpacked.log"
  grep -q '^reference *all frames' "$TMP/unpacked.log" || fail "the unpacked DLL draws other frames than build-win's"
  SUMMARY="$SUMMARY, $windows_name.zip $(stat -c %s "$dist/$windows_name.zip") bytes"
fi

SUMMARY="version $version everywhere; $SUMMARY; the unpacked plug-ins draw the build trees' frames"
RESULT=PASS
