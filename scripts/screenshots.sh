#!/usr/bin/env bash
# The documentation's screenshots, under Xvfb:
#   scripts/screenshots.sh [BUILD_DIR] [OUT_DIR]    (default: build, docs/screenshots)
#
# Every tab at 1100x700 and 1280x800, in three set-ups:
#   OUT_DIR/root/WxH/     as root
#   OUT_DIR/user/WxH/     as the unprivileged user "nobody"
#   OUT_DIR/nopcap/WxH/   as root on a system without the packet facility
#                         (libpcap's files hidden in a mount namespace of its own)
# and OUT_DIR/features/: the tabs' joined and compared findings over made-up
# data (nothing is sent). optipng, when installed, makes the files smaller.
#
# The pictures do not depend on the machine: every set-up runs in a network
# namespace of its own, qvshot-<set-up>, made here and removed on exit. Its
# one interface (10.77.0.2/24) is a veth to a second namespace holding
# 10.77.0.1, so nothing the program sends leaves the two; /etc/netns gives
# it a small hosts file and a resolver on 127.0.0.1. This takes root.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-docs/screenshots}
bench=$(realpath "$build/bench/bench_ui_screens")
sizes=(1100x700 1280x800)

if [ "$(id -u)" != 0 ]; then
    echo "screenshots.sh requiere root (espacios de nombres de red)" >&2
    exit 1
fi

if [ -z "${QV_SHOTS_DISPLAY:-}" ]; then
    cmake --build "$build" -j2 --target bench_ui_screens >/dev/null
    exec xvfb-run -a -s "-screen 0 1600x1000x24" env QV_SHOTS_DISPLAY=1 "$0" "$build" "$out"
fi

namespaces=()
tmp=$(mktemp -d)
cleanup() {
    local ns
    for ns in "${namespaces[@]}"; do
        ip netns del "$ns" 2>/dev/null || true
        ip netns del "$ns-p" 2>/dev/null || true
        rm -rf "/etc/netns/$ns"
    done
    rm -rf "$tmp"
}
trap cleanup EXIT

# netns NAME: the namespace qvshot-NAME (lo up, 10.77.0.2/24 on a veth whose
# other end, 10.77.0.1, sits in qvshot-NAME-p, also the default route) with
# its own hosts file and resolver.
netns() {
    local ns=qvshot-$1 dev=qvs-$1
    ip netns del "$ns" 2>/dev/null || true  # left by a run that was killed
    ip netns del "$ns-p" 2>/dev/null || true
    namespaces+=("$ns")
    ip netns add "$ns"
    ip netns add "$ns-p"
    ip link add "$dev" netns "$ns" type veth peer name "$dev-p" netns "$ns-p"
    ip -n "$ns" link set lo up
    ip -n "$ns" addr add 10.77.0.2/24 dev "$dev"
    ip -n "$ns" link set "$dev" up
    ip -n "$ns-p" link set lo up
    ip -n "$ns-p" addr add 10.77.0.1/24 dev "$dev-p"
    ip -n "$ns-p" link set "$dev-p" up
    ip -n "$ns" route add default via 10.77.0.1
    mkdir -p "/etc/netns/$ns"
    printf '127.0.0.1\tlocalhost\n::1\tlocalhost\n10.77.0.10\timpresora.lab.example\n' \
        >"/etc/netns/$ns/hosts"
    echo "nameserver 127.0.0.1" >"/etc/netns/$ns/resolv.conf"
}

shots() {  # shots NAME DIR [COMMAND PREFIX...]: every tab at every size into DIR/WxH
    local name=$1 dir=$2
    shift 2
    netns "$name"
    for size in "${sizes[@]}"; do
        rm -rf "${dir:?}/$size"
        ip netns exec "qvshot-$name" "$@" "$bench" --size "$size" "$dir/$size"
    done
}

mkdir -p "$out"
out=$(realpath "$out")
shots root "$out/root"

{
    # An ordinary user: its own home and runtime folders, the display's key.
    chmod 755 "$tmp"
    mkdir -p "$tmp/home" "$tmp/runtime" "$tmp/out"
    cp "$XAUTHORITY" "$tmp/Xauthority"
    chown -R nobody:nogroup "$tmp/home" "$tmp/runtime" "$tmp/out" "$tmp/Xauthority"
    chmod 700 "$tmp/runtime"
    as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups
        env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DISPLAY="$DISPLAY" XAUTHORITY="$tmp/Xauthority"
        HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/runtime" XDG_DATA_HOME="$tmp/home/.local/share"
        XDG_CONFIG_HOME="$tmp/home/.config" XDG_CACHE_HOME="$tmp/home/.cache" LANG=C.UTF-8)
    shots user "$tmp/out" "${as_nobody[@]}"
    rm -rf "$out/user"
    cp -r "$tmp/out" "$out/user"
    chown -R "$(stat -c %u:%g "$out")" "$out/user"

    # No packet facility: every file the loader could find for libpcap reads
    # as empty (an unloadable library), only inside this namespace.
    libs=$(ldconfig -p | awk '/libpcap\.so/ {print $NF}' | xargs -r realpath | sort -u)
    hide=""
    for lib in $libs; do hide+="mount --bind /dev/null '$lib' && "; done
    shots nopcap "$out/nopcap" unshare --mount --propagation private sh -c "$hide"'exec "$0" "$@"'
}

rm -rf "$out/features"
netns features
ip netns exec qvshot-features "$bench" --features "$out/features"

if command -v optipng >/dev/null; then
    find "$out" -name '*.png' -print0 | xargs -0 optipng -quiet -o2
fi
echo "$(find "$out" -name '*.png' | wc -l) imágenes, $(du -sh "$out" | cut -f1) en $out"
