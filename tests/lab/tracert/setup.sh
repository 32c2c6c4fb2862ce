#!/usr/bin/env bash
# The traceroute lab: a prober, three routers in a chain (the middle one never
# says "time exceeded") and a destination with two addresses, TCP port 80 open
# on the first only and every UDP port closed.
#
#   qv8p 10.88.1.2 - 10.88.1.1 qv8r1 10.88.2.1 - 10.88.2.2 qv8r2 10.88.3.1
#        - 10.88.3.2 qv8r3 10.88.4.1 - 10.88.4.2/.3 qv8d
#
# Usage: setup.sh LISTENER   (the port-80 listener program to start in qv8d)
set -euo pipefail
. "$(dirname "$0")/../common.sh"
lab_require_root
listener=$1

lab_clean qv8
for ns in qv8p qv8r1 qv8r2 qv8r3 qv8d; do
  lab_ns "$ns"
  # Routers answer every probe: no ICMP rate limit inside the lab.
  lab_run "$ns" sysctl -qw net.ipv4.icmp_ratelimit=0
done
lab_link qv8p qv8p0 qv8r1 qv8r1a
lab_link qv8r1 qv8r1b qv8r2 qv8r2a
lab_link qv8r2 qv8r2b qv8r3 qv8r3a
lab_link qv8r3 qv8r3b qv8d qv8d0
lab_addr qv8p qv8p0 10.88.1.2/24
lab_addr qv8r1 qv8r1a 10.88.1.1/24
lab_addr qv8r1 qv8r1b 10.88.2.1/24
lab_addr qv8r2 qv8r2a 10.88.2.2/24
lab_addr qv8r2 qv8r2b 10.88.3.1/24
lab_addr qv8r3 qv8r3a 10.88.3.2/24
lab_addr qv8r3 qv8r3b 10.88.4.1/24
lab_addr qv8d qv8d0 10.88.4.2/24
lab_addr qv8d qv8d0 10.88.4.3/24
for r in qv8r1 qv8r2 qv8r3; do lab_forwarding "$r"; done

lab_run qv8p ip route add default via 10.88.1.1
lab_run qv8r1 ip route add default via 10.88.2.2
# The middle router knows only the lab's own nets: anything else is
# "network unreachable" at once.
lab_run qv8r2 ip route add 10.88.1.0/24 via 10.88.2.1
lab_run qv8r2 ip route add 10.88.4.0/24 via 10.88.3.2
lab_run qv8r3 ip route add default via 10.88.3.1
lab_run qv8d ip route add default via 10.88.4.1

# The silent hop.
lab_run qv8r2 iptables -A OUTPUT -p icmp --icmp-type time-exceeded -j DROP

lab_hosts qv8p "10.88.1.1 r1.qv8.lab" "10.88.3.2 r3.qv8.lab" "10.88.4.2 dest.qv8.lab"

lab_run qv8d setsid "$listener" 10.88.4.2 80 </dev/null >/dev/null 2>&1 &
# Ready once the port answers.
for _ in $(seq 50); do
  lab_run qv8d ss -Hltn 'sport = :80' | grep -q LISTEN && exit 0
  sleep 0.1
done
echo "tracert lab: the port-80 listener did not start" >&2
exit 1
