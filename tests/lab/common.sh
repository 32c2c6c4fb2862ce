# Shared shell functions for the network labs. Source it; every function works
# only on namespaces and links whose names start with the caller's prefix.
#
#   lab_require_root            exit 77 with a message unless running as root
#   lab_clean PREFIX            delete namespaces PREFIX* and their /etc/netns dirs
#   lab_ns NAME                 new namespace: loopback up, a resolver that fails at
#                               once (nameserver 127.0.0.1, nothing listening) and an
#                               empty namespace-local hosts file
#   lab_hosts NAME "IP NAME"... append lines to NAME's hosts file
#   lab_link NS1 IF1 NS2 IF2    a veth pair between two namespaces, both ends up
#   lab_addr NS IF CIDR         add an address
#   lab_forwarding NS           turn on IPv4 forwarding in NS
#   lab_run NS CMD...           run a command inside NS

lab_require_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "lab: needs root for network namespaces; skipping" >&2
    exit 77
  fi
}

lab_clean() {
  local prefix=$1 ns
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep "^${prefix}" || true); do
    # End whatever still runs in the namespace before deleting it.
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
    ip netns delete "$ns" 2>/dev/null || true
  done
  rm -rf /etc/netns/"${prefix}"* 2>/dev/null || true
}

lab_ns() {
  local ns=$1
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  mkdir -p /etc/netns/"$ns"
  echo "nameserver 127.0.0.1" > /etc/netns/"$ns"/resolv.conf
  printf '127.0.0.1\tlocalhost\n' > /etc/netns/"$ns"/hosts
}

lab_hosts() {
  local ns=$1
  shift
  local line
  for line in "$@"; do echo "$line" >> /etc/netns/"$ns"/hosts; done
}

lab_link() {
  local ns1=$1 if1=$2 ns2=$3 if2=$4
  ip link add "$if1" netns "$ns1" type veth peer name "$if2" netns "$ns2"
  ip -n "$ns1" link set "$if1" up
  ip -n "$ns2" link set "$if2" up
}

lab_addr() { ip -n "$1" addr add "$3" dev "$2"; }

lab_forwarding() { ip netns exec "$1" sysctl -qw net.ipv4.ip_forward=1; }

lab_run() {
  local ns=$1
  shift
  ip netns exec "$ns" "$@"
}
