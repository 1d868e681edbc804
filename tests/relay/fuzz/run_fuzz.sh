#!/usr/bin/env bash
# Builds one of the relay's libFuzzer targets with clang-16 (AddressSanitizer and UBSan) and runs
# it for the given number of seconds (default 5) from its seeds:
#   stun  the STUN codec (tests/relay/fuzz/stun_fuzz.cpp), from a Binding and an Allocate;
#   turn  the TURN server's core (tests/relay/fuzz/turn_core_fuzz.cpp), from
#         tests/relay/fuzz/turn_seeds.
#   tests/relay/fuzz/run_fuzz.sh stun|turn [seconds] [work folder]
set -euo pipefail
target=$1
seconds=${2:-5}
work=${3:-$(mktemp -d)}
root=$(cd "$(dirname "$0")/../../.." && pwd)
turn="$root/src/relay/turn"
mkdir -p "$work/corpus"
case "$target" in
stun)
    sources=("$root/tests/relay/fuzz/stun_fuzz.cpp" "$turn/stun_message.cpp" "$turn/stun_crypto.cpp")
    max_len=1500
    printf '\x00\x01\x00\x00\x21\x12\xa4\x42abcdefghijkl' > "$work/corpus/binding"
    printf '\x00\x03\x00\x08\x21\x12\xa4\x42abcdefghijkl\x00\x19\x00\x04\x11\x00\x00\x00' \
        > "$work/corpus/allocate"
    ;;
turn)
    sources=("$root/tests/relay/fuzz/turn_core_fuzz.cpp" "$turn/allocation.cpp"
        "$turn/datagram_batch.cpp" "$turn/nonce.cpp" "$turn/stun_crypto.cpp"
        "$turn/stun_message.cpp" "$turn/turn_core.cpp" "$turn/turn_requests.cpp")
    max_len=4096
    cp "$root/tests/relay/fuzz/turn_seeds/"* "$work/corpus/"
    ;;
*)
    echo "unknown target $target" >&2
    exit 2
    ;;
esac
clang++-16 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -DASIO_STANDALONE -I"$root/src" -I"$root/tests" "${sources[@]}" -lcrypto -o "$work/$target-fuzz"
"$work/$target-fuzz" -max_total_time="$seconds" -max_len="$max_len" -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/corpus"
