#!/usr/bin/env bash
# Sweeps beside nmap on the discovery lab (tests/lab/discovery/lab.sh) grown
# to 23 answering hosts on 10.55.1.0/24: ARP sweep of the /24 and of a /26
# beside `nmap -sn -n -PR`, ping sweep of the /24 beside
# `nmap -sn -n -PE --disable-arp-ping` (wall time and CPU of the whole
# processes); in every timed pair we must find each host nmap finds (we may
# find more). Needs root; sourced by bench/compare.sh or run alone.
# Run it under the labs' lock: flock /tmp/qv-lab.lock bench/compare/sweeps.sh
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
. bench/compare/lib.sh
. scripts/apt-install.sh

build=$(realpath -m "${COMPARE_BUILD:-build}")  # relative to the top folder, or absolute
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
    QV5_LISTEN=$build/tests/qv_lab_listen
    QV5_LATE_HOST=$build/tests/qv_lab_late_host
    trap qv5_down EXIT
    qv5_up >/dev/null || exit 1
    # 16 more plain hosts, .110 to .125: with the lab's own, 23 that answer
    # (the late one included) beside the probe.
    for i in $(seq 0 15); do
        qv5_segment_host "qv5-b$i" "$(printf '02:55:01:00:01:%02x' "$i")" $((110 + i))
    done

    qv_bench=$build/bench/bench_discovery
    qv_probe="ip netns exec $QV5_PROBE"
    export qv_bench qv_probe

    # Both sides are timed as whole processes, and each pair's own runs are
    # checked: every host nmap found must be among ours (ours may hold more:
    # the late host answers 1.5 s after each request, past nmap's usual wait).
    # The probe itself is left out: nmap lists it as up, our ARP sweep never
    # asks for it.
    same_hosts() {
        local ours nmap missing extra
        ours=$(grep -E '^10\.' "$1" | grep -vx '10.55.1.1' | sort)
        nmap=$(awk '/Status: Up/ { print $2 }' "$2" | grep -vx '10.55.1.1' | sort)
        if [ -z "$nmap" ]; then
            echo "nmap found no host"
            return 1
        fi
        missing=$(comm -13 <(echo "$ours") <(echo "$nmap") | tr '\n' ' ')
        if [ -n "$missing" ]; then
            echo "ours missed ${missing% } (found by nmap)"
            return 1
        fi
        extra=$(comm -23 <(echo "$ours") <(echo "$nmap") | tr '\n' ' ')
        echo "hosts: ours $(grep -c . <<<"$ours"), nmap $(grep -c . <<<"$nmap")${extra:+ (only ours: ${extra% })}"
    }
    export -f same_hosts

    compare "ARP sweep /24" s 1.0 'wall_of $qv_probe $qv_bench arp 10.55.1.0/24' \
        'wall_of $qv_probe nmap -sn -n -PR -oG - 10.55.1.0/24' 'same_hosts "$1" "$2"'
    compare "ARP sweep /26" s 1.0 'wall_of $qv_probe $qv_bench arp 10.55.1.0/26' \
        'wall_of $qv_probe nmap -sn -n -PR -oG - 10.55.1.0/26' 'same_hosts "$1" "$2"'
    compare "ping sweep /24" s 0.5 'wall_of $qv_probe $qv_bench ping 10.55.1.0/24' \
        'wall_of $qv_probe nmap -sn -n -PE --disable-arp-ping -oG - 10.55.1.0/24' 'same_hosts "$1" "$2"'
    compare "ping sweep /24 CPU" s 2.0 'cpu_of $qv_probe $qv_bench ping 10.55.1.0/24' \
        'cpu_of $qv_probe nmap -sn -n -PE --disable-arp-ping -oG - 10.55.1.0/24' 'same_hosts "$1" "$2"'
)
