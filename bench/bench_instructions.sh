#!/bin/bash
# The instructions of one capture poll, counted by callgrind (repeatable on a loaded machine).
#
#     bench_instructions.sh BUILD [CANBREVIX...]
#
# Against the virtual adapter of BUILD (50 frames, full blocks), `canbrevix search --port`
# runs under `valgrind --tool=callgrind` for 20 and for 220 polls, recording candump to a
# file; the difference of the two counts over 200 is what one poll costs, start-up and the
# search's start and end taken out. The count moves by a few thousand between runs with the
# number of times the event loop wakes during a block. Each program given (default: BUILD's
# canbrevix) is measured in turn.
set -euo pipefail
build=$1
shift
apps=("$@")
[ ${#apps[@]} -gt 0 ] || apps=("$build/canbrevix")
tmp=$(mktemp -d)
frames=()
for i in $(seq 0 49); do
    frames+=(--frame "$(printf '%x:0:8:1122334455667788:%d' $((0x100 + i)) $((10 + i)))")
done
coproc adapter { exec "$build/virtual-adapter" "${frames[@]}" 2>/dev/null; }
read -r pty <&"${adapter[0]}"
# shellcheck disable=SC2154 # coproc sets adapter_PID
trap 'kill $adapter_PID 2>/dev/null; rm -rf "$tmp"' EXIT
count() { # APP POLLS: instructions of one search
    # A search's stop can meet the adapter's next announcement (status 4): run it again.
    for _ in 1 2 3 4 5; do
        if valgrind --tool=callgrind --callgrind-out-file="$tmp/out" "$1" search --port "$pty" \
            --polls "$2" --output "$tmp/search.log" >/dev/null 2>"$tmp/err"; then
            sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$tmp/err"
            return
        fi
    done
    echo "$1 search failed" >&2
    exit 1
}
echo "instructions of one capture poll (callgrind, 220 polls minus 20, 50 frames, full blocks, candump)"
for app in "${apps[@]}"; do
    short=$(count "$app" 20)
    long=$(count "$app" 220)
    echo "  $app: $(((long - short) / 200)) a poll"
done
