# Sourced by the scripts that run builds side by side (bench.sh, stage.sh): appends REV's
# plug-in, when REV is given, and this tree's to the arrays `plugins` and `names`.
# Usage: quor_add_builds ROOT BUILD_DIR [REV]
quor_add_builds() {
  local root="$1" build="$2" baseline="${3:-}"
  if [ -n "$baseline" ]; then
    local other short
    other="$(bash "$root/scripts/build-rev.sh" "$baseline" | tail -n 1)"
    short="$(git -C "$root" rev-parse --short "$baseline^{commit}")"
    # A file name of its own, so the two builds are told apart in the reports.
    cp "$other" "$build/QuorPlixet-$short.so"
    plugins+=("$build/QuorPlixet-$short.so")
    names+=("$baseline ($short)")
  fi
  plugins+=("$build/QuorPlixet.so")
  names+=("this tree ($(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD -- . ':!build' || echo ', modified'))")
}
