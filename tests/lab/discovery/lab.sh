# The discovery lab: one Ethernet segment, 10.55.1.0/24, on a bridge in a hub
# namespace. Sourced by setup.sh / teardown.sh and by later labs that add
# routers or peers to the same segment (qv5_segment_host, qv5_hub_port).
#
#   qv5-probe  10.55.1.1   02:55:01:00:00:01   where the engine runs
#   qv5-sw     10.55.1.10  00:00:0c:55:01:0a   core-switch  22 23         (Cisco OUI)
#   qv5-web    10.55.1.20  02:55:01:00:00:14   lab-web      80 443 8080
#   qv5-win    10.55.1.30  02:55:01:00:00:1e   win-desk     3389 445 139
#   qv5-nix    10.55.1.40  02:55:01:00:00:28   (no name)    22 1000
#   qv5-drop   10.55.1.50  02:55:01:00:00:32   silent-box   drops all TCP
#   qv5-mute   10.55.1.60  02:55:01:00:00:3c   answers neither ARP nor ping
#   qv5-late   10.55.1.70  02:55:01:00:00:46   answers ARP and ping 1.5 s late, no TCP
#   qv5-rt     10.55.1.100 02:55:01:00:00:64   router to 10.55.2.0/24 (10.55.2.1)
#   qv5-far    10.55.2.10                      behind the router: not on the probe's link
#
# Nothing is routed out of the namespaces: no namespace has a default route;
# the probe reaches 10.55.2.0/24, and only it, through qv5-rt.

# shellcheck source=../common.sh
. "$(dirname "${BASH_SOURCE[0]}")/../common.sh"

QV5_PREFIX=qv5
QV5_PROBE=qv5-probe
QV5_HUB=qv5-hub
QV5_LAN=10.55.1

qv5_no_ipv6() { lab_run "$1" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1; }

# qv5_hub_port NS MAC CIDR: NS gets interface lan0 (MAC, CIDR) on the bridge.
qv5_hub_port() {
  local ns=$1 mac=$2 cidr=$3 port
  port="qv5-${ns#qv5-}"
  lab_link "$ns" lan0 "$QV5_HUB" "$port"
  ip -n "$ns" link set lan0 address "$mac"
  ip -n "$QV5_HUB" link set "$port" master br0
  lab_addr "$ns" lan0 "$cidr"
}

# qv5_segment_host NS MAC LAST-OCTET [PORT...]: a host on the segment with
# TCP listeners on the given ports.
qv5_segment_host() {
  local ns=$1 mac=$2 octet=$3
  shift 3
  lab_ns "$ns"
  qv5_no_ipv6 "$ns"
  qv5_hub_port "$ns" "$mac" "$QV5_LAN.$octet/24"
  if [ $# -gt 0 ]; then lab_run "$ns" "$QV5_LISTEN" "$@"; fi
}

qv5_drop_tcp() {
  local ns=$1
  if command -v iptables >/dev/null 2>&1; then
    lab_run "$ns" iptables -A INPUT -p tcp -j DROP
  else
    lab_run "$ns" nft add table ip qv5
    lab_run "$ns" nft add chain ip qv5 input '{ type filter hook input priority 0; }'
    lab_run "$ns" nft add rule ip qv5 input ip protocol tcp drop
  fi
}

qv5_mute() {
  local ns=$1
  lab_run "$ns" sysctl -qw net.ipv4.conf.all.arp_ignore=8 net.ipv4.conf.lan0.arp_ignore=8 \
    net.ipv4.icmp_echo_ignore_all=1
}

qv5_up() {
  lab_clean "$QV5_PREFIX"
  lab_ns "$QV5_HUB"
  qv5_no_ipv6 "$QV5_HUB"
  ip -n "$QV5_HUB" link add br0 type bridge stp_state 0 forward_delay 0
  ip -n "$QV5_HUB" link set br0 up

  lab_ns "$QV5_PROBE"
  qv5_no_ipv6 "$QV5_PROBE"
  # Ordinary users may ping from the probe through ICMP datagram sockets, as
  # desktop systems allow, whatever rights the system's own ping binary has.
  lab_run "$QV5_PROBE" sysctl -qw net.ipv4.ping_group_range="0 2147483647"
  qv5_hub_port "$QV5_PROBE" 02:55:01:00:00:01 "$QV5_LAN.1/24"
  lab_hosts "$QV5_PROBE" "$QV5_LAN.10 core-switch" "$QV5_LAN.20 lab-web" \
    "$QV5_LAN.30 win-desk" "$QV5_LAN.50 silent-box"

  qv5_segment_host qv5-sw 00:00:0c:55:01:0a 10 22 23
  qv5_segment_host qv5-web 02:55:01:00:00:14 20 80 443 8080
  qv5_segment_host qv5-win 02:55:01:00:00:1e 30 3389 445 139
  qv5_segment_host qv5-nix 02:55:01:00:00:28 40 22 1000
  qv5_segment_host qv5-drop 02:55:01:00:00:32 50
  qv5_drop_tcp qv5-drop
  qv5_segment_host qv5-mute 02:55:01:00:00:3c 60
  qv5_mute qv5-mute

  # The late host's interface has no address: only its responder
  # (QV5_LATE_HOST) answers, 1.5 s after each request.
  lab_ns qv5-late
  qv5_no_ipv6 qv5-late
  lab_link qv5-late lan0 "$QV5_HUB" qv5-late
  ip -n qv5-late link set lan0 address 02:55:01:00:00:46
  ip -n "$QV5_HUB" link set qv5-late master br0
  ip -n qv5-late link set lan0 up
  QV5_LATE_HOST=${QV5_LATE_HOST:-$(dirname "$QV5_LISTEN")/qv_lab_late_host}
  lab_run qv5-late "$QV5_LATE_HOST" lan0 "$QV5_LAN.70" 02:55:01:00:00:46 1500

  qv5_segment_host qv5-rt 02:55:01:00:00:64 100
  lab_forwarding qv5-rt
  lab_ns qv5-far
  qv5_no_ipv6 qv5-far
  lab_link qv5-rt far0 qv5-far lan0
  lab_addr qv5-rt far0 10.55.2.1/24
  lab_addr qv5-far lan0 10.55.2.10/24
  ip -n qv5-far route add "$QV5_LAN.0/24" via 10.55.2.1
  ip -n "$QV5_PROBE" route add 10.55.2.0/24 via "$QV5_LAN.100"
}

qv5_down() { lab_clean "$QV5_PREFIX"; }
