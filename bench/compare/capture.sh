#!/usr/bin/env bash
# The capture engine beside tcpdump on the capture lab's UDP flood. Each run
# is one flood counted by one tool, both timed alike: the counter starts (and
# says it listens), the sender floods for CAPTURE_SECONDS (2) and prints the
# frames it sent, the counter is interrupted and its whole process's CPU is
# read. Works: CPU µs per frame counted; frames sent per frame counted (1.0:
# none missed); writing a file, seconds per million frames counted. Each run
# prints its frames counted out of frames sent and its CPU per frame.
# Sourced by bench/compare.sh; runnable alone (as root).
# Run it under the labs' lock: flock /tmp/qv-lab.lock bench/compare/capture.sh
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
. bench/compare/lib.sh
capture_seconds=${CAPTURE_SECONDS:-2}
capture_build=${COMPARE_BUILD:-build}
if [ "$(id -u)" -ne 0 ]; then
    compare_skip "capture flood" "needs root for the capture lab"
    return 0 2>/dev/null || exit 0
fi
command -v tcpdump >/dev/null || { compare_skip "capture flood" "tcpdump not installed"; exit 0; }
[ -x /usr/bin/time ] || { compare_skip "capture flood" "/usr/bin/time missing (apt-get install time)"; exit 0; }
source tests/lab/common.sh
source tests/lab/capture/lab.sh
COMPARE_BUILD=$capture_build compare_build qv7_send bench_capture ||
    { compare_skip "capture flood" "bench_capture did not build"; exit 0; }
export QV7_SEND_BIN=$(realpath "$capture_build/tests/qv7_send")
export QV7_BENCH_BIN=$(realpath "$capture_build/bench/bench_capture")
export QV7_SECONDS=$capture_seconds
export QV7_DIR=$(mktemp -d)
trap 'qv7_lab_down; rm -rf "$QV7_DIR"' EXIT
qv7_lab_up || exit 1
ip netns exec qv7probe ping -c1 -W1 10.77.1.40 >/dev/null || true
export QV7_SRC_MAC=$(ip netns exec qv7src cat /sys/class/net/qv7ms/address)
export QV7_PROBE_MAC=$(ip netns exec qv7probe cat /sys/class/net/qv7mp/address)

# qv7_flood TOOL OUT: one flood counted by TOOL (ours or tcpdump), which
# writes the frames to OUT. Prints "sent=S counted=C cpu_us=U"; fails when
# the counter or the sender failed or either gave no count.
qv7_flood() {
    local tool=$1 out=$2 log=$QV7_DIR/$1.err times=$QV7_DIR/$1.times counter rc sent counted cpu
    local cmd
    case $tool in
        ours) cmd=("$QV7_BENCH_BIN" listen "$QV7_SRC_MAC" "$out") ;;
        tcpdump) cmd=(tcpdump -i qv7mp -n -w "$out" "udp and ether src $QV7_SRC_MAC") ;;
        *) return 2 ;;
    esac
    : >"$log"
    # Interrupted as a user would stop it, after the flood (or at the limit).
    ip netns exec qv7probe /usr/bin/time -f "%U %S" -o "$times" \
        timeout --preserve-status -s INT "$((QV7_SECONDS + 30))" "${cmd[@]}" \
        >"$QV7_DIR/$tool.out" 2>"$log" &
    counter=$!
    for _ in $(seq 100); do
        grep -q '^listening on' "$log" && break
        sleep 0.05
    done
    sleep 0.5
    sent=$(ip netns exec qv7src "$QV7_SEND_BIN" qv7ms "$QV7_PROBE_MAC" 10.77.1.40 10.77.1.10 \
        flood-udp --seconds "$QV7_SECONDS" | tail -n1) || sent=""
    sleep 0.3  # the last frames through the kernel's buffer
    # To the child of time, the timeout, which hands it to the counter.
    pkill -INT -P "$counter"
    wait "$counter"
    rc=$?
    case $tool in
        ours) counted=$(sed -n 's/^counted=\([0-9]*\).*/\1/p' "$QV7_DIR/$tool.out") ;;
        tcpdump) counted=$(awk '/packets captured/ { print $1 }' "$log") ;;
    esac
    cpu=$(awk 'NF == 2 && $1 ~ /^[0-9.]+$/ { printf "%.0f", ($1 + $2) * 1e6 }' "$times")
    echo "sent=${sent:-?} counted=${counted:-?} cpu_us=${cpu:-?}"
    [ "$rc" -eq 0 ] || { echo "$tool exited with status $rc: $(tail -n1 "$log")" >&2; return 1; }
    [[ "$sent" =~ ^[0-9]+$ && "$counted" =~ ^[0-9]+$ && "$cpu" =~ ^[0-9]+$ ]] ||
        { echo "$tool: no count (sent ${sent:-none}, counted ${counted:-none})" >&2; return 1; }
}
# qv7_figure TOOL OUT cpu|sent-per-counted|s-per-mpkt: one flood, its line,
# then the figure asked for.
qv7_figure() {
    local line
    line=$(qv7_flood "$1" "$2") || { echo "$line"; return 1; }
    echo "$line"
    awk -v what="$3" -v s="$QV7_SECONDS" '{
        for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
        if (v["counted"] == 0) exit
        if (what == "cpu") printf "%.3f\n", v["cpu_us"] / v["counted"]
        else if (what == "sent-per-counted") printf "%.5f\n", v["sent"] / v["counted"]
        else printf "%.4f\n", 1e6 * s / v["counted"]
    }' <<<"$line"
}
# Both runs of a pair flooded and counted: frames counted out of frames sent
# and the CPU per frame of each, as a note.
qv7_same_flood() {
    local o t
    o=$(grep '^sent=' "$1") t=$(grep '^sent=' "$2")
    awk -v o="$o" -v t="$t" 'BEGIN {
        n = split("ours tcpdump", who, " ")
        line[1] = o; line[2] = t; bad = ""; note = ""
        for (k = 1; k <= n; k++) {
            split(line[k], f, " "); delete v
            for (i in f) { split(f[i], kv, "="); v[kv[1]] = kv[2] }
            if (!(v["sent"] > 0)) bad = bad who[k] " sent nothing; "
            else if (!(v["counted"] > 0)) bad = bad who[k] " counted nothing; "
            else if (v["counted"] > v["sent"]) bad = bad who[k] " counted more frames than were sent; "
            else note = note sprintf("%s %d/%d counted (%.2f%%), %.3f µs/frame   ", who[k],
                v["counted"], v["sent"], 100 * v["counted"] / v["sent"], v["cpu_us"] / v["counted"])
        }
        if (bad != "") { print bad; exit 1 }
        print note
    }'
}
export -f qv7_flood qv7_figure qv7_same_flood

# Both write their file to /dev/null here: the cost of reading and counting,
# not of the disk; the third work writes real files.
compare "capture CPU per frame" "µs/pkt" 2 \
    'qv7_figure ours /dev/null cpu' 'qv7_figure tcpdump /dev/null cpu' 'qv7_same_flood "$1" "$2"'
# Frames sent per frame counted, each tool in its own flood (1.0: none
# missed); at most 1.0: we miss no more of our flood than tcpdump of its own.
compare "capture sent per counted" "ratio" 1.0 \
    'qv7_figure ours /dev/null sent-per-counted' 'qv7_figure tcpdump /dev/null sent-per-counted' \
    'qv7_same_flood "$1" "$2"'
# Writing a file: seconds per million frames counted over the flood's seconds.
compare "capture to file, s per Mpkt" "s/Mpkt" - \
    'qv7_figure ours "$QV7_DIR/ours.pcap" s-per-mpkt' \
    'qv7_figure tcpdump "$QV7_DIR/theirs.pcap" s-per-mpkt' 'qv7_same_flood "$1" "$2"'
