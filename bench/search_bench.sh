#!/usr/bin/env bash
# Folder search and file watching against their peers, measured in one run on the same corpus
# with a warm cache: a generated 50 000-file tree and /usr/include. Prints, for a literal, a
# case-insensitive literal and a Unicode regular expression, the search time of the program's
# search (through its commands) and its ratio to ripgrep (-j1, no ignore files, 2 MiB limit)
# and to grep -rI, the time to the first hit event, and for watching the latency from a write
# to its event and the CPU used under a storm of 10 000 creates.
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

runs=3
# The fastest of $runs runs of a command, in milliseconds.
best_ms() {
    local best=999999999 t0 t1 ms
    for _ in $(seq "$runs"); do
        t0=$(date +%s%N)
        # Into a file, not /dev/null: grep stops at the first match when it sees /dev/null.
        "$@" >"$work/peer.out" 2>/dev/null || true
        t1=$(date +%s%N)
        ms=$(((t1 - t0) / 1000000))
        ((ms < best)) && best=$ms
    done
    echo "$best"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", (b > 0 ? a / b : 0) }'; }

rg_base=(rg -j1 --no-ignore --max-filesize 2M)
max='"maxResults":1000000000'

compare() {
    local label=$1 dir=$2 query=$3 options=$4
    shift 4
    local rg_args=() grep_args=()
    while [ "$1" != "--" ]; do rg_args+=("$1"); shift; done
    shift
    grep_args=("$@")
    # One untimed pass warms the cache for every tool alike.
    "$bench" search "$dir" "$query" "{$options}" 1 >/dev/null
    local ours line rg_ms grep_ms
    line=$("$bench" search "$dir" "$query" "{$options}" "$runs")
    ours=$(sed -E 's/.*total_ms=([0-9.]+).*/\1/' <<<"$line")
    rg_ms=$(best_ms "${rg_base[@]}" "${rg_args[@]}" "$query" "$dir")
    grep_ms=$(LC_ALL=C.UTF-8 best_ms grep -rI "${grep_args[@]}" "$query" "$dir")
    printf '%-44s vexil %6.0f ms | %-22s %6d ms (%s) | grep -rI %-4s %6d ms (%s) | %s\n' \
        "$label" "$ours" "rg -j1 ${rg_args[*]}" "$rg_ms" "$(ratio "$ours" "$rg_ms")" \
        "${grep_args[*]}" "$grep_ms" "$(ratio "$ours" "$grep_ms")" \
        "$(sed -E 's/ total_ms=[0-9.]+//' <<<"$line")"
}

for dir in "$corpus" /usr/include; do
    name=$([ "$dir" = /usr/include ] && echo /usr/include || echo generated)
    echo "== $name ($(find "$dir" -type f | wc -l) files, $(du -sm "$dir" | cut -f1) MB)"
    compare "[$name] literal 'memcpy'" "$dir" memcpy "\"caseSensitive\":true,$max" \
        -F -- -F
    compare "[$name] case-insensitive literal 'memcpy'" "$dir" memcpy "$max" \
        -i -F -- -i -F
    compare "[$name] Unicode regex '\\w+_buffer\\b' (-i)" "$dir" '\w+_buffer\b' \
        "\"regex\":true,$max" -i -P -- -i -P
    compare "[$name] same regex, rg's own engine" "$dir" '\w+_buffer\b' \
        "\"regex\":true,$max" -i -- -i -E
done

echo "== watching"
rm -rf "$work/watch" && mkdir -p "$work/watch"
"$bench" watch "$work/watch"
rm -rf "$work/watch" "$work/peer.out"
