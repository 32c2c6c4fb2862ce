#!/usr/bin/env bash
# Capture benchmark (not a test): a UDP flood from qv7src to the probe on the
# capture lab for SECONDS (default 3); packets/s counted by the engine, by
# tcpdump on the same flood, and the tab's memory while capturing it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-3}
source tests/lab/common.sh
source tests/lab/capture/lab.sh
lab_require_root
build=build
cmake --build "$build" -j2 --target qv7_send bench_capture bench_capture_tab >/dev/null
send=$(realpath "$build/tests/qv7_send")
trap qv7_lab_down EXIT
qv7_lab_up
ip netns exec qv7probe ping -c1 -W1 10.77.1.40 >/dev/null || true
src_mac=$(ip netns exec qv7src cat /sys/class/net/qv7ms/address)
probe_mac=$(ip netns exec qv7probe cat /sys/class/net/qv7mp/address)

echo "== engine"
ip netns exec qv7probe "$build/bench/bench_capture" "$send" "$seconds"

echo "== tcpdump"
ip netns exec qv7probe tcpdump -i qv7mp -n -w /dev/null "udp and ether src $src_mac" 2>/tmp/qv7_tcpdump.$$ &
td=$!
sleep 1
sent=$(ip netns exec qv7src "$send" qv7ms "$probe_mac" 10.77.1.40 10.77.1.10 flood-udp --seconds "$seconds")
sleep 0.5
kill -INT "$td"; wait "$td" || true
captured=$(awk '/packets captured/ {print $1}' /tmp/qv7_tcpdump.$$)
rm -f /tmp/qv7_tcpdump.$$
echo "sent=$sent captured=$captured captured_pps=$(( captured / seconds )) sent_pps=$(( sent / seconds ))"

echo "== tab"
ip netns exec qv7probe "$build/bench/bench_capture_tab" "$send" "$seconds"
