# Socket snapshot beside `ss -tunap`: 5,000 sockets on loopback in a namespace
# of its own, wall time and peak memory of one snapshot each run.
set -uo pipefail
cd "$(dirname "$0")/../.."
. bench/compare/lib.sh
. tests/lab/common.sh

build=$(realpath -m "${COMPARE_BUILD:-build}")  # relative to the top folder, or absolute
ns=qv6-cmp
sockets=5000

if [ "${1:-}" != inside ]; then
    if [ "$(id -u)" -ne 0 ]; then
        compare_skip "socket snapshot" "needs root for its namespace"
        exit 0
    fi
    command -v ss >/dev/null || { compare_skip "socket snapshot" "ss (iproute2) not installed"; exit 0; }
    [ -x /usr/bin/time ] || { compare_skip "socket snapshot" "/usr/bin/time missing (apt-get install time)"; exit 0; }
    compare_build bench_snapshot || { compare_skip "socket snapshot" "bench_snapshot did not build"; exit 0; }
    lab_clean "$ns"
    trap 'lab_clean "$ns"' EXIT
    lab_ns "$ns"
    ip netns exec "$ns" bash "$0" inside
    exit $?
fi

prog=$build/bench/bench_snapshot
fifo=$(mktemp -u)
mkfifo "$fifo"
setsid "$prog" hold "$sockets" >"$fifo" &
holder=$!
read -r _ <"$fifo"
rm -f "$fifo"
trap 'kill -9 -- -"$holder" 2>/dev/null' EXIT
echo "sockets listed: ours $("$prog" 2>&1 >/dev/null), ss $(ss -tunap | tail -n +2 | wc -l)" >&2

# Each run lists a line per socket (ss a header first), then the figure: both
# must have listed every socket held.
same_sockets() {
    local ours=$(($(wc -l <"$1") - 1)) theirs=$(($(wc -l <"$2") - 2))
    if [ "$ours" -lt "$sockets" ] || [ "$theirs" -lt "$sockets" ]; then
        echo "sockets listed: ours $ours, ss $theirs, of $sockets held"
        return 1
    fi
}
export sockets
export -f same_sockets

compare "socket snapshot, ${sockets} sockets" s 0.5 "wall_of '$prog'" "wall_of ss -tunap" \
    'same_sockets "$1" "$2"'
compare "socket snapshot memory" MiB 1.5 "maxrss_of '$prog'" "maxrss_of ss -tunap" \
    'same_sockets "$1" "$2"'
