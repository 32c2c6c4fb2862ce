#!/usr/bin/env bash
# The capture engine beside tcpdump on the capture lab's UDP flood, one run:
# CPU µs per packet (ours writing its file vs tcpdump -w /dev/null), packets
# counted (tcpdump / ours: at or under 1.0 means we miss none tcpdump sees),
# and packets/s counted while writing a file vs tcpdump -w FILE.
# Sourced by bench/compare.sh; runnable alone (as root).
# Run it under the capture lab's lock: flock /tmp/qv7.lab.lock bench/compare/capture.sh
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
. bench/compare/lib.sh
capture_seconds=${CAPTURE_SECONDS:-2}
capture_build=${COMPARE_BUILD:-build}
if [ "$(id -u)" -ne 0 ]; then
    compare_skip "capture flood" "needs root for the capture lab"
    return 0 2>/dev/null || exit 0
fi
source tests/lab/common.sh
source tests/lab/capture/lab.sh
COMPARE_BUILD=$capture_build compare_build qv7_send bench_capture
export QV7_SEND_BIN=$(realpath "$capture_build/tests/qv7_send")
export QV7_BENCH_BIN=$(realpath "$capture_build/bench/bench_capture")
export QV7_SECONDS=$capture_seconds
export QV7_DIR=$(mktemp -d)
qv7_lab_up
ip netns exec qv7probe ping -c1 -W1 10.77.1.40 >/dev/null || true
export QV7_SRC_MAC=$(ip netns exec qv7src cat /sys/class/net/qv7ms/address)
export QV7_PROBE_MAC=$(ip netns exec qv7probe cat /sys/class/net/qv7mp/address)

# tcpdump on the flood: prints "CPU-µs-per-packet packets packets/s" of its run.
qv7_tcpdump() {
    local out=$1 log=$QV7_DIR/tcpdump.log times=$QV7_DIR/times td captured cpu
    # tcpdump ends on its own, by an interrupt once the flood is over.
    ip netns exec qv7probe /usr/bin/time -f "%U %S" -o "$times" \
        timeout -s INT "$(awk -v s="$QV7_SECONDS" 'BEGIN { print s + 1.5 }')" \
        tcpdump -i qv7mp -n -w "$out" "udp and ether src $QV7_SRC_MAC" 2>"$log" &
    td=$!
    sleep 1
    ip netns exec qv7src "$QV7_SEND_BIN" qv7ms "$QV7_PROBE_MAC" 10.77.1.40 10.77.1.10 \
        flood-udp --seconds "$QV7_SECONDS" >/dev/null
    wait "$td" || true
    captured=$(awk '/packets captured/ {print $1}' "$log")
    # time's last line: a first one says tcpdump ended by the interrupt.
    cpu=$(tail -n1 "$times" | awk '{ print ($1 + $2) * 1e6 }')
    awk -v c="$captured" -v u="$cpu" -v s="$QV7_SECONDS" \
        'BEGIN { if (c > 0) printf "%.3f %d %.0f\n", u / c, c, c / s; else print "0 0 0" }'
}
qv7_ours() {
    local line
    line=$(ip netns exec qv7probe "$QV7_BENCH_BIN" "$QV7_SEND_BIN" "$QV7_SECONDS" "$1")
    # "sent=… counted=N … counted_pps=P …" then the CPU µs per packet.
    echo "$line" | awk -F'[= ]' 'NR == 1 { for (i = 1; i < NF; i++) { if ($i == "counted") c = $(i + 1); if ($i == "counted_pps") p = $(i + 1) } } END { print u " " c " " p } { u = $1 }'
}
export -f qv7_tcpdump qv7_ours

# Both write their file to /dev/null here: the cost of reading and counting,
# not of the disk; the third pair writes real files.
compare "capture CPU per packet" "µs/pkt" 2 \
    'qv7_ours /dev/null | awk "{print \$1}"' \
    'qv7_tcpdump /dev/null | awk "{print \$1}"'
# Counted: tcpdump's packets over ours (smaller is better: at most 1.0).
compare "capture packets counted (theirs/ours)" "ratio" 1.0 \
    'o=$(qv7_ours /dev/null | awk "{print \$2}"); t=$(qv7_tcpdump /dev/null | awk "{print \$2}"); awk -v o="$o" -v t="$t" "BEGIN { print (o > 0) ? t / o : 99 }"' \
    'echo 1'
# Writing a file: packets/s counted, as seconds per million packets (smaller is better).
compare "capture to file, s per Mpkt" "s/Mpkt" - \
    'qv7_ours "$QV7_DIR/ours.pcap" | awk "{ print (\$3 > 0) ? 1e6 / \$3 : 0 }"' \
    'qv7_tcpdump "$QV7_DIR/theirs.pcap" | awk "{ print (\$3 > 0) ? 1e6 / \$3 : 0 }"'
qv7_lab_down
rm -rf "$QV7_DIR"
