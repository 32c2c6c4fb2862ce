#!/usr/bin/env bash
# Sweeps beside nmap on the discovery lab (tests/lab/discovery/lab.sh) grown
# to 23 answering hosts on 10.55.1.0/24: ARP sweep of the /24 and of a /26
# beside `nmap -sn -n -PR`, ping sweep of the /24 beside
# `nmap -sn -n -PE --disable-arp-ping` (wall time and CPU), and whether we
# find every host nmap finds (we may find more). Needs root; sourced by bench/compare.sh or run alone.
# Run it under the discovery lab's lock: flock /tmp/qv5.lab.lock bench/compare/sweeps.sh
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
. bench/compare/lib.sh
. scripts/apt-install.sh

build=${COMPARE_BUILD:-build}
if [ "$(id -u)" -ne 0 ]; then
    compare_skip "sweeps" "needs root for the lab's namespaces"
    return 0 2>/dev/null || exit 0
fi
command -v nmap >/dev/null || install_missing nmap >/dev/null 2>&1
command -v nmap >/dev/null || { compare_skip "sweeps" "nmap not installed"; return 0 2>/dev/null || exit 0; }
[ -x /usr/bin/time ] || install_missing time >/dev/null 2>&1
compare_build bench_discovery qv_lab_listen qv_lab_late_host ||
    { compare_skip "sweeps" "bench_discovery did not build"; return 0 2>/dev/null || exit 0; }

(
    . tests/lab/discovery/lab.sh
    QV5_LISTEN=$PWD/$build/tests/qv_lab_listen
    QV5_LATE_HOST=$PWD/$build/tests/qv_lab_late_host
    trap qv5_down EXIT
    qv5_up >/dev/null
    # 16 more plain hosts, .110 to .125: with the lab's own, 23 that answer
    # (the late one included) beside the probe.
    for i in $(seq 0 15); do
        qv5_segment_host "qv5-b$i" "$(printf '02:55:01:00:01:%02x' "$i")" $((110 + i))
    done

    qv_bench=$PWD/$build/bench/bench_discovery
    qv_probe="ip netns exec $QV5_PROBE"
    export qv_bench qv_probe
    # Wall seconds of one nmap run (its output discarded).
    nmap_wall() { wall_of $qv_probe nmap "$@"; }
    # CPU seconds (user + system) of a command.
    cpu_of() {
        local f
        f=$(mktemp)
        /usr/bin/time -f "%U %S" -o "$f" "$@" >/dev/null 2>&1 || true
        awk '{ printf "%.4f\n", $1 + $2 }' "$f"
        rm -f "$f"
    }
    export -f nmap_wall cpu_of

    compare "ARP sweep /24" s 1.0 '$qv_probe $qv_bench arp 10.55.1.0/24' 'nmap_wall -sn -n -PR 10.55.1.0/24'
    compare "ARP sweep /26" s 1.0 '$qv_probe $qv_bench arp 10.55.1.0/26' 'nmap_wall -sn -n -PR 10.55.1.0/26'
    compare "ping sweep /24" s 0.5 '$qv_probe $qv_bench ping 10.55.1.0/24' \
        'nmap_wall -sn -n -PE --disable-arp-ping 10.55.1.0/24'
    compare "ping sweep /24 CPU" s 2.0 'cpu_of $qv_probe $qv_bench ping 10.55.1.0/24' \
        'cpu_of $qv_probe nmap -sn -n -PE --disable-arp-ping 10.55.1.0/24'

    # The hosts found, ours beside nmap's (the probe itself left out: nmap
    # lists it as up, our ARP sweep never asks for it).
    hosts_ours() { $qv_probe "$qv_bench" "$1" 10.55.1.0/24 | grep -v '^10.55.1.1$' | grep '^10\.' | sort; }
    hosts_nmap() { $qv_probe nmap -sn -n "$@" -oG - 10.55.1.0/24 | awk '/Status: Up/ { print $2 }' |
        grep -v '^10.55.1.1$' | sort; }
    # Every host nmap finds must be among ours; ours may hold more (the late
    # host answers 1.5 s after each request, past nmap's usual wait).
    all_found() {
        local missing extra
        missing=$(comm -13 <(echo "$1") <(echo "$2") | grep -c . || true)
        extra=$(comm -23 <(echo "$1") <(echo "$2") | tr '\n' ' ')
        [ -n "$extra" ] && echo "  only ours: $extra" >&2
        [ "$missing" -eq 0 ] && echo yes || echo "no ($missing of nmap's missing)"
    }
    arp_same=$(all_found "$(hosts_ours arp)" "$(hosts_nmap -PR)")
    ping_same=$(all_found "$(hosts_ours ping)" "$(hosts_nmap -PE --disable-arp-ping)")
    echo "ARP sweep /24: $(hosts_ours arp | wc -l) hosts besides the probe (late host 10.55.1.70 $(hosts_ours arp | grep -qx 10.55.1.70 && echo found || echo missed))"
    echo "nmap's hosts all found: ARP $arp_same, ping $ping_same" | tee -a "$COMPARE_RESULTS"
)
