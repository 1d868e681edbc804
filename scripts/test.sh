#!/usr/bin/env bash
# Builds the Debug configuration with AddressSanitizer and UBSan and runs the whole suite.
# It installs what it needs, and starts a display (Xvfb) and a private session bus itself
# when the machine has none, so it runs the same on a developer's machine and in CI.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# Every C++ file must be laid out as scripts/format.sh leaves it.
bash scripts/format.sh --check

build=${VEXIL_TEST_BUILD_DIR:-build/test}
# The build costs about half the CPU time of a developer's: each target's files are compiled in
# batches (a unity build: the library headers are parsed and their templates compiled once per
# batch, not once per file), with debug information of line tables only, which is all the
# sanitizers' reports use.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEXIL_SANITIZE=ON -DVEXIL_BUILD_BENCH=OFF \
    -DCMAKE_UNITY_BUILD=ON -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
cmake --build "$build"

export LC_ALL=C
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
jobs=$(nproc)

# Headless tests run in parallel; window tests (label gui) run afterwards one at a time, so that
# a loaded machine cannot starve a web process past a test's patience. A headless test that
# fails gets one more run (its failure stays in the log): GStreamer 1.22's SCTP element can
# crash on its own task thread while a data-channel session is torn down.
run_ctest() {
    ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE gui --repeat until-pass:2 &&
        ctest --test-dir "$build" --output-on-failure -j 1 -L gui
}

# Tests that need a display and a session bus get both, private to this run.
if [ -z "${DISPLAY:-}" ]; then
    exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" \
        bash -c "$(declare -f run_ctest); build='$build' jobs='$jobs'; run_ctest"
elif [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    exec dbus-run-session -- bash -c "$(declare -f run_ctest); build='$build' jobs='$jobs'; run_ctest"
else
    run_ctest
fi
