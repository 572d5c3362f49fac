#!/usr/bin/env bash
# Builds everything and runs every test: the test suites (unit, GL and host behaviours, through
# ctest), the unit and GL suites again under AddressSanitizer and UndefinedBehaviorSanitizer,
# every GL failure of the plug-in made to happen in turn, the two-thread host under
# ThreadSanitizer, a soak of 240 frames a thread, two minutes of fuzzing plugMain, the Windows build
# under Wine, and the release packages as a performer unpacks them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export MESA_GL_VERSION_OVERRIDE=4.1 MESA_GLSL_VERSION_OVERRIDE=410

echo "== build"
BUILD_DIR="$root/build" bash "$root/scripts/build.sh"
echo "== tests"
(cd "$root/build" && ctest --output-on-failure)

echo "== sanitizers"
cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DQUOR_SANITIZE=ON >/dev/null
cmake --build "$root/build-asan" -j"$(nproc)" --target quor_unit_tests quor_gl_tests QuorPlixet passthrough
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 "$root/build-asan/tests/quor_unit_tests"
# The GL suite too, for memory errors on our GL paths; leak checking stays off there
# because Mesa keeps allocations of its own until exit.
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  QUOR_PLUGIN="$root/build-asan/QuorPlixet.so" QUOR_TEST_PLUGIN_DIR="$root/build-asan/tests/plugins" \
  "$root/build-asan/tests/quor_gl_tests"

echo "== GL failures"
# Every GL call of the plug-in that makes something (storage, a frame buffer, a program) refused
# in turn while an instance is made and draws its first frames, in every output route. A build
# of its own: only there does the plug-in carry the fault injector (ffgl/faults).
cmake -S "$root" -B "$root/build-faults" -DCMAKE_BUILD_TYPE=Release -DQUOR_GL_FAULTS=ON >/dev/null
cmake --build "$root/build-faults" -j"$(nproc)" --target quor_gl_fault_tests QuorPlixet
FX_DEMO_CLOCK=1 QUOR_PLUGIN="$root/build-faults/QuorPlixet.so" "$root/build-faults/tests/quor_gl_fault_tests"

echo "== threads under ThreadSanitizer"
# Two host threads, each with its own context and two instances. Mesa is not instrumented:
# tests/hosts/tsan.supp lists its libraries, and nothing else.
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOR_SANITIZE_THREAD=ON >/dev/null
cmake --build "$root/build-tsan" -j"$(nproc)" --target quor_host_tests QuorPlixet
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/hosts/tsan.supp" \
  QUOR_PLUGIN="$root/build-tsan/QuorPlixet.so" FX_DEMO_CLOCK=1 \
  QUOR_THREAD_FRAMES="${QUOR_THREAD_FRAMES:-200}" "$root/build-tsan/tests/quor_host_tests" --gtest_filter='TwoThreads.*'

echo "== soak"
# One random script played eight times on each of two threads, 240 frames in plays of 30 (about
# two minutes): after two plays of warm-up no play may grow the heap, the driver's machine code,
# resident memory or the GL objects, and every pixel is valid premultiplied colour.
"$root/build/host/quor-host" soak "$root/build/QuorPlixet.so" --frames 240 --cycle 30 --plot "$root/build/soak.svg"

echo "== fuzzing plugMain"
# libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer (clang), from the seed corpus,
# for a fixed number of runs (about two minutes) from a fixed seed, so that a run can be
# repeated exactly; new inputs go to a scratch folder. QUOR_FUZZ_SEED=0 draws a new seed.
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOR_FUZZ=ON >/dev/null
cmake --build "$root/build-fuzz" -j"$(nproc)" --target quor_plugmain_fuzzer
rm -rf "$root/build-fuzz/corpus" && mkdir -p "$root/build-fuzz/corpus"
(cd "$root/build-fuzz" && ASAN_OPTIONS=detect_leaks=0 ./tests/quor_plugmain_fuzzer -runs="${QUOR_FUZZ_RUNS:-300}" -seed="${QUOR_FUZZ_SEED:-1}" \
  -max_total_time=150 -timeout=60 -detect_leaks=0 -print_final_stats=1 corpus "$root/tests/fuzz/corpus")

if [ -f "$root/scripts/test-windows.sh" ] && [ "${QUOR_SKIP_WINDOWS:-0}" != 1 ]; then
  echo "== windows"
  bash "$root/scripts/test-windows.sh" "$root/build"
fi

echo "== packages"
# The release packages made from the builds above, unpacked as a performer does and checked:
# their files, every version a user or a host reads, and the frames the unpacked plug-ins draw.
# QUOR_SKIP_WINDOWS=1 leaves the zip out, as it leaves out the stage above.
bash "$root/scripts/test-packages.sh"
echo "== all tests passed"
