#!/usr/bin/env bash
# Builds the STUN codec's libFuzzer target with clang-16 (AddressSanitizer and UBSan) and runs
# it for the given number of seconds (default 5) from the RFC test vectors as seeds.
#   tests/relay/fuzz/run_stun_fuzz.sh [seconds] [work folder]
set -euo pipefail
seconds=${1:-5}
work=${2:-$(mktemp -d)}
root=$(cd "$(dirname "$0")/../../.." && pwd)
mkdir -p "$work/corpus"
clang++-16 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -DASIO_STANDALONE -I"$root/src" \
    "$root/tests/relay/fuzz/stun_fuzz.cpp" "$root/src/relay/turn/stun_message.cpp" \
    "$root/src/relay/turn/stun_crypto.cpp" -lcrypto -o "$work/stun_fuzz"
# Seeds: a Binding request, and a signed request with fingerprint.
printf '\x00\x01\x00\x00\x21\x12\xa4\x42abcdefghijkl' > "$work/corpus/binding"
printf '\x00\x03\x00\x08\x21\x12\xa4\x42abcdefghijkl\x00\x19\x00\x04\x11\x00\x00\x00' > "$work/corpus/allocate"
"$work/stun_fuzz" -max_total_time="$seconds" -max_len=1500 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/corpus"
