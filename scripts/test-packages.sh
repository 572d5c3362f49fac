#!/usr/bin/env bash
# Checks the release packages as a performer gets them: makes them (scripts/package.sh, from
# the builds that exist), unpacks each into an empty folder, and checks
#   - the files: exactly the plug-in, INSTALL.txt, Guide.html, CHANGELOG.md and
#     THIRD-PARTY-NOTICES.txt in one folder named as the package, nothing else; no debug
#     sections or symbol table in the plug-in; the guide a page with nothing outside it;
#     a notice for every library the plug-in needs or carries;
#     dist/ holding the packages and a SHA256SUMS that checks; the README naming them;
#   - the versions: CMakeLists.txt's, the package's name, CHANGELOG.md's newest entry,
#     INSTALL.txt's title, the plug-in's FFGL version and quor-host's (quor-host info), and
#     the DLL's version resource (winedump);
#   - the pictures: quor-host draws the same frames with the unpacked .so as with the build
#     tree's, and under Wine quor-host-win draws the same with the unpacked DLL as with
#     build-win's.
#
# Usage: scripts/test-packages.sh
#   QUOR_SKIP_WINDOWS=1 leaves the zip out; BUILD_DIR (default build) and WIN_BUILD_DIR
#   (default build-win) name the builds, DIST_DIR (default dist) the packages' folder.
# The last line is "packages: PASS ..." or "packages: FAIL ..."; the exit code is 0 only on PASS.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=scripts/release-folders.sh
source "$root/scripts/release-folders.sh"
case "${1:-}" in
  "") ;;
  -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
  *) echo "test-packages: no arguments, got \"$1\" (QUOR_SKIP_WINDOWS=1 leaves the zip out)" >&2; exit 2 ;;
esac

# shellcheck source=scripts/stage-clock.sh
source "$root/scripts/stage-clock.sh"
stage_clock_start test-packages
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
  stage_clock_report packages "$code" "$RESULT" "${SUMMARY:-}"
  exit $?
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export MESA_GL_VERSION_OVERRIDE=4.1 MESA_GLSL_VERSION_OVERRIDE=410
# The plug-in's clock follows the host's time, so two runs draw the same frames.
export FX_DEMO_CLOCK=1
SIZE=160x90
FRAMES=3

stage "package"
BUILD_DIR="$build" WIN_BUILD_DIR="$win_build" DIST_DIR="$dist" QUOR_SKIP_WINDOWS=$((1 - windows)) \
  bash "$root/scripts/package.sh"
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
# The README tells performers which package to take, by its name.
for name in "$linux_name.tar.gz" "$windows_name.zip"; do
  grep -qF "\`$name\`" "$root/README.md" || fail "README.md's \"Download and install\" does not name $name"
done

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
  local outside
  outside=$(grep -o -E '(src|href)="[^"#][^"]*"' "$dir/Guide.html" | grep -v -E '^src="data:|^href="https?://' | head -n3 || true)
  [ -z "$outside" ] || fail "Guide.html refers to files outside it: $outside"
  [ "$(grep -o 'src="data:image/png' "$dir/Guide.html" | wc -l)" = "$(grep -o '!\[' "$root/docs/parameters.md" | wc -l)" ] \
    || fail "Guide.html does not hold every picture of docs/parameters.md"
  grep -q "^Third-party notices: Quor Plixet $version" "$dir/THIRD-PARTY-NOTICES.txt" \
    || fail "THIRD-PARTY-NOTICES.txt is not the notices of $version"
}

# Reads back the DLL's version resource as Explorer's Properties shows it. winedump dumps the
# resource's bytes; this walks them: VS_FIXEDFILEINFO after its signature 0xFEEF04BD gives the
# numeric versions (most significant word first), and the UTF-16 string table its texts.
version_resource() {  # dll
  winedump -j resource "$1" | tr -d '\r' | awk '
    function hexval(h,   i, v) {
      v = 0
      for (i = 1; i <= length(h); i++) v = v * 16 + index("0123456789abcdef", substr(h, i, 1)) - 1
      return v
    }
    function word(at) { return bytes[at] + 256 * bytes[at + 1] }
    /^ *VERSION / { inside = 1; next }
    inside && /^ *[0-9a-f]+: / {
      rest = substr($0, index($0, ":") + 2)
      cut = index(rest, "  ")
      if (cut) rest = substr(rest, 1, cut - 1)
      gsub("-", " ", rest)
      n = split(rest, b, " ")
      for (i = 1; i <= n; i++) bytes[count++] = hexval(b[i])
      next
    }
    inside && count { inside = 0 }
    END {
      for (i = 0; i + 3 < count; i++)
        if (bytes[i] == 189 && bytes[i + 1] == 4 && bytes[i + 2] == 239 && bytes[i + 3] == 254) break
      if (i + 24 > count) { print "no VS_FIXEDFILEINFO"; exit 1 }
      printf "FILEVERSION %d,%d,%d,%d\n", word(i + 10), word(i + 8), word(i + 14), word(i + 12)
      printf "PRODUCTVERSION %d,%d,%d,%d\n", word(i + 18), word(i + 16), word(i + 22), word(i + 20)
      # UTF-16 code units, the NULs and padding between a key and its value as "|".
      text = ""
      for (i = 0; i + 1 < count; i += 2) {
        c = word(i)
        text = text ((c >= 32 && c < 127) ? sprintf("%c", c) : "|")
      }
      n = split("ProductName FileDescription FileVersion ProductVersion OriginalFilename", keys, " ")
      for (k = 1; k <= n; k++)
        if (match(text, keys[k] "[|]+[^|]+")) {
          value = substr(text, RSTART, RLENGTH)
          sub("[|]+", " ", value)
          print value
        }
    }'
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
# Every library the .so needs has its notice, and so has what it takes in statically.
for lib in $(objdump -p "$linux_dir/QuorPlixet.so" | awk '$1 == "NEEDED" {print $2}') stb_image.h crti.o; do
  grep -q "^   $lib: " "$linux_dir/THIRD-PARTY-NOTICES.txt" || fail "THIRD-PARTY-NOTICES.txt has no notice for $lib"
done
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
  # All of it static: the C and C++ runtimes, the threads, GLEW, stb_image.
  for lib in libstdc++.a libgcc.a libmingwex.a libpthread.a glew.c stb_image.h; do
    grep -q "^   $lib: " "$windows_dir/THIRD-PARTY-NOTICES.txt" || fail "THIRD-PARTY-NOTICES.txt has no notice for $lib"
  done
  version_resource "$dll" >"$TMP/resource.txt" || { cat "$TMP/resource.txt" >&2; fail "the DLL has no version resource"; }
  sed 's/^/  /' "$TMP/resource.txt"
  resource_version="${version//./,},0"
  for want in "FILEVERSION $resource_version" "PRODUCTVERSION $resource_version" "FileVersion $version" \
              "ProductVersion $version" "ProductName Quor Plixet" "OriginalFilename QuorPlixet.dll"; do
    grep -qx "$want" "$TMP/resource.txt" || fail "the DLL's version resource lacks \"$want\""
  done

  stage "windows frames"
  host_exe=$win_build/host-win/quor-host-win.exe
  [ -f "$host_exe" ] || fail "no $host_exe (scripts/build-windows.sh makes it)"
  wine_session_start "$TMP" "$win_build/wine-prefix" || exit 1
  say "Wine ready in $(elapsed "$STAGE_START")s"
  # The same frames from both DLLs, written by the same host: the same pixels make the same files.
  for side in tree unpacked; do
    mkdir -p "$TMP/frames/$side"
    plugin=$dll
    [ "$side" = tree ] && plugin=$win_build/QuorPlixet.dll
    wine_run "$TMP/$side.log" "$host_exe" render "$(winpath "$plugin")" --size "$SIZE" --frames "$FRAMES" \
      --check-state --out "$(winpath "$TMP/frames/$side")" --prefix frame \
      || { cat "$TMP/$side.log" >&2; fail "quor-host-win cannot render with the $side DLL"; }
  done
  grep -E '^(loaded|name|deinitialised)' "$TMP/unpacked.log"
  for f in "$TMP"/frames/tree/frame_*.png; do
    cmp -s "$f" "$TMP/frames/unpacked/$(basename "$f")" \
      || fail "the unpacked DLL draws another $(basename "$f") than build-win's"
  done
  [ "$(find "$TMP/frames/unpacked" -name 'frame_*.png' | wc -l)" = "$FRAMES" ] || fail "not every frame was drawn"
  say "$FRAMES frames at $SIZE, byte for byte the same"
  SUMMARY="$SUMMARY, $windows_name.zip $(stat -c %s "$dist/$windows_name.zip") bytes"
fi

SUMMARY="version $version everywhere; $SUMMARY; the unpacked plug-ins draw the build trees' frames"
RESULT=PASS
