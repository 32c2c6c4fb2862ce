# The capture lab (source it). One Ethernet segment of bridge-mode macvlans
# whose parent is a veth pair kept in the hub namespace: unlike veth ends and
# bridge ports, a macvlan drops multicast frames its host did not join, so an
# ordinary host and a promiscuous one behave differently, as on real cards.
#
#   qv7probe  qv7mp  10.77.1.10/24   runs the engines under test
#   qv7norm   qv7mn  10.77.1.20/24   ordinary host
#   qv7prom   qv7mx  10.77.1.30/24   promiscuous host
#   qv7src    qv7ms  10.77.1.40/24   traffic source
#
# and a second link, a veth pair between probe and source, so that a capture
# of every interface has two to see:
#   qv7probe  qv7p2  10.77.2.10/24   <->   qv7src  qv7s2  10.77.2.40/24
QV7_PREFIX=qv7
QV7_HOSTS="probe:qv7mp:10.77.1.10 norm:qv7mn:10.77.1.20 prom:qv7mx:10.77.1.30 src:qv7ms:10.77.1.40"

qv7_lab_up() {
  lab_clean "$QV7_PREFIX"
  lab_ns qv7hub
  ip -n qv7hub link add qv7p0 type veth peer name qv7p1
  ip -n qv7hub link set qv7p0 up
  ip -n qv7hub link set qv7p1 up
  local spec role dev addr
  for spec in $QV7_HOSTS; do
    IFS=: read -r role dev addr <<<"$spec"
    lab_ns "qv7$role"
    # No IPv6 chatter (router solicitations, MLD) on the segment.
    lab_run "qv7$role" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
    ip -n qv7hub link add "$dev" link qv7p0 type macvlan mode bridge
    ip -n qv7hub link set "$dev" netns "qv7$role"
    lab_run "qv7$role" sysctl -qw "net.ipv6.conf.$dev.disable_ipv6=1"
    lab_addr "qv7$role" "$dev" "$addr/24"
    ip -n "qv7$role" link set "$dev" up
  done
  ip -n qv7prom link set qv7mx promisc on
  ip -n qv7probe link add qv7p2 type veth peer name qv7s2 netns qv7src
  lab_addr qv7probe qv7p2 10.77.2.10/24
  lab_addr qv7src qv7s2 10.77.2.40/24
  ip -n qv7probe link set qv7p2 up
  ip -n qv7src link set qv7s2 up
}

qv7_lab_down() { lab_clean "$QV7_PREFIX"; }
