#!/usr/bin/env bash
# Folder search and file watching against their peers, measured in one run on the same corpus
# with a warm cache: a generated 50 000-file tree and /usr/include. bench/search_bench.py times
# the program's search (through its commands, as a whole process) beside ripgrep (-j1, its
# default engine, no ignore files, 2 MiB limit) and grep -rI in alternating rounds; then
# watching: the latency from a write to its event and the CPU used under 10 000 creates.
# VEXIL_BENCH_ROUNDS sets the rounds (default 11).
#   bench/search_bench.sh [BUILD_DIR]   (default build/bench, configured Release if missing)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/bench}
if [ ! -x "$build/bench/vexil-search-bench" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXIL_BUILD_TESTS=OFF \
        -DVEXIL_BUILD_BENCH=ON >/dev/null
    cmake --build "$build" --target vexil-search-bench >/dev/null
fi
bench="$build/bench/vexil-search-bench"

work=${VEXIL_BENCH_DIR:-${TMPDIR:-/tmp}/vexil-search-bench}
corpus="$work/corpus"
if [ ! -f "$work/corpus.done" ] || [ bench/make_search_corpus.py -nt "$work/corpus.done" ]; then
    rm -rf "$corpus" && mkdir -p "$corpus"
    python3 bench/make_search_corpus.py "$corpus" >/dev/null
    touch "$work/corpus.done"
fi

for dir in "$corpus" /usr/include; do
    python3 bench/search_bench.py "$bench" "$dir" "${VEXIL_BENCH_ROUNDS:-11}"
done

echo "== watching"
rm -rf "$work/watch" && mkdir -p "$work/watch"
"$bench" watch "$work/watch"
rm -rf "$work/watch" "$work/peer.out"
