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
# data (nothing is sent). The user and nopcap set-ups need root; without it
# they are skipped, saying so. optipng, when installed, makes the files smaller.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-docs/screenshots}
bench=$(realpath "$build/bench/bench_ui_screens")
sizes=(1100x700 1280x800)

if [ -z "${QV_SHOTS_DISPLAY:-}" ]; then
    cmake --build "$build" -j2 --target bench_ui_screens >/dev/null
    exec xvfb-run -a -s "-screen 0 1600x1000x24" env QV_SHOTS_DISPLAY=1 "$0" "$build" "$out"
fi

shots() {  # shots DIR [COMMAND PREFIX...]: every tab at every size into DIR/WxH
    local dir=$1
    shift
    for size in "${sizes[@]}"; do
        rm -rf "${dir:?}/$size"
        "$@" "$bench" --size "$size" "$dir/$size"
    done
}

mkdir -p "$out"
out=$(realpath "$out")
shots "$out/root"

if [ "$(id -u)" != 0 ]; then
    echo "sin root: se omiten user/ y nopcap/" >&2
else
    # An ordinary user: its own home and runtime folders, the display's key.
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    chmod 755 "$tmp"
    mkdir -p "$tmp/home" "$tmp/runtime" "$tmp/out"
    cp "$XAUTHORITY" "$tmp/Xauthority"
    chown -R nobody:nogroup "$tmp/home" "$tmp/runtime" "$tmp/out" "$tmp/Xauthority"
    chmod 700 "$tmp/runtime"
    as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups
        env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DISPLAY="$DISPLAY" XAUTHORITY="$tmp/Xauthority"
        HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/runtime" XDG_DATA_HOME="$tmp/home/.local/share"
        XDG_CONFIG_HOME="$tmp/home/.config" XDG_CACHE_HOME="$tmp/home/.cache" LANG=C.UTF-8)
    shots "$tmp/out" "${as_nobody[@]}"
    rm -rf "$out/user"
    cp -r "$tmp/out" "$out/user"
    chown -R "$(stat -c %u:%g "$out")" "$out/user"

    # No packet facility: every file the loader could find for libpcap reads
    # as empty (an unloadable library), only inside this namespace.
    libs=$(ldconfig -p | awk '/libpcap\.so/ {print $NF}' | xargs -r realpath | sort -u)
    hide=""
    for lib in $libs; do hide+="mount --bind /dev/null '$lib' && "; done
    shots "$out/nopcap" unshare --mount --propagation private sh -c "$hide"'exec "$0" "$@"'
fi

rm -rf "$out/features"
"$bench" --features "$out/features"

if command -v optipng >/dev/null; then
    find "$out" -name '*.png' -print0 | xargs -0 optipng -quiet -o2
fi
echo "$(find "$out" -name '*.png' | wc -l) imágenes, $(du -sh "$out" | cut -f1) en $out"
