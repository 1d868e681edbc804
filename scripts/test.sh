#!/usr/bin/env bash
# Builds the Debug configuration with AddressSanitizer and UBSan, the benchmarks and fuzz targets
# included (compiled so that a change that breaks them fails here; the benchmarks are not run),
# and runs the whole suite in two stages: the headless tests, then the window tests. Both stages
# always run; the command fails when either had a failing test, and it ends with the list of the
# failed tests of each stage. A test that fails is not run again.
# It installs what it needs; each window test program starts a display (Xvfb) and a session bus
# of its own, so it runs the same on a developer's machine and in CI.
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
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEXIL_SANITIZE=ON -DVEXIL_BUILD_BENCH=ON \
    -DCMAKE_UNITY_BUILD=ON -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
cmake --build "$build"

export LC_ALL=C
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
jobs=$(nproc)
failed_list="$build/Testing/Temporary/LastTestsFailed.log"

# Runs one stage with the ctest arguments given; its failed tests are kept for the summary.
summary=()
run_stage() {
    local name=$1
    shift
    rm -f "$failed_list"
    local status=0
    ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@" || status=$?
    if ((status == 0)); then
        summary+=("$name: passed")
    elif [ -s "$failed_list" ]; then
        summary+=("$name: failed:" "$(sed 's/^[0-9]*:/    /' "$failed_list")")
    else
        summary+=("$name: ctest failed with exit status $status")
    fi
    return "$status"
}

status=0
run_stage "Headless tests" -LE gui || status=1
run_stage "Window tests" -L gui || status=1
printf '%s\n' "${summary[@]}"
exit "$status"
