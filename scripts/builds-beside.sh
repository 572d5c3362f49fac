# Sourced by the scripts that run builds side by side (bench.sh, stage.sh): appends the
# plug-in of each REV given, in order, and then this tree's to the arrays `plugins` and `names`.
# Usage: quor_add_builds ROOT BUILD_DIR [REV...]
quor_add_builds() {
  local root="$1" build="$2"
  shift 2
  local baseline other short
  for baseline in "$@"; do
    [ -n "$baseline" ] || continue
    other="$(bash "$root/scripts/build-rev.sh" "$baseline" | tail -n 1)"
    short="$(git -C "$root" rev-parse --short "$baseline^{commit}")"
    # A file name of its own, so the builds are told apart in the reports.
    cp "$other" "$build/QuorPlixet-$short.so"
    plugins+=("$build/QuorPlixet-$short.so")
    names+=("$baseline ($short)")
  done
  plugins+=("$build/QuorPlixet.so")
  names+=("this tree ($(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD -- . ':!build' || echo ', modified'))")
}
