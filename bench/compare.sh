#!/usr/bin/env bash
# Our speed beside the tools a user would pick instead, on this machine: runs
# every part bench/compare/<part>.sh, each pair interleaved after a warm-up,
# and ends with one line per target: met, NOT met, not measured (a side
# failed, printed no figure or did other work than its peer) or skipped.
#   bench/compare.sh [PART...]
# COMPARE_BUILD (default build) is the build tree, configured here when
# missing; COMPARE_PAIRS (default 5, at least 5) the pairs per work. Most parts
# need root for their namespaces; without it they say why and are skipped.
set -uo pipefail
cd "$(dirname "$0")/.."

export COMPARE_BUILD=${COMPARE_BUILD:-build}
COMPARE_PAIRS=${COMPARE_PAIRS:-5}
[ "$COMPARE_PAIRS" -lt 5 ] && COMPARE_PAIRS=5
export COMPARE_PAIRS
COMPARE_RESULTS=$(mktemp)
export COMPARE_RESULTS
trap 'rm -f "$COMPARE_RESULTS"' EXIT

if [ ! -f "$COMPARE_BUILD/CMakeCache.txt" ]; then
    cmake -S . -B "$COMPARE_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
fi
echo "== building in $COMPARE_BUILD"
cmake --build "$COMPARE_BUILD" -j2 --target quorvel quorvel_core >/dev/null || exit 1

if [ $# -gt 0 ]; then
    parts=()
    for p in "$@"; do parts+=("bench/compare/$p.sh"); done
else
    parts=()
    for p in bench/compare/*.sh; do
        [ "$(basename "$p")" = lib.sh ] || parts+=("$p")
    done
fi

for part in "${parts[@]}"; do
    name=$(basename "$part" .sh)
    echo "== $name"
    before=$(wc -l <"$COMPARE_RESULTS")
    log=$(mktemp)
    bash "$part" 2> >(tee "$log" >&2)
    rc=$?
    sleep 0.2  # lets the stderr copy finish
    # A part says itself what it skipped (compare_skip); one that failed, or
    # that ended without a line, measured nothing whatever it printed.
    if [ "$rc" -ne 0 ] || [ "$(wc -l <"$COMPARE_RESULTS")" -eq "$before" ]; then
        why=$(grep -v '^\s*$' "$log" | tail -n1)
        printf '%-34s not measured: the part ended with exit status %s%s\n' "$name" "$rc" \
            "${why:+ ($why)}" | tee -a "$COMPARE_RESULTS"
    fi
    rm -f "$log"
done

echo
echo "== targets ($COMPARE_PAIRS pairs each; ratio = ours / theirs, median of the pairs)"
met=0 missed=0 skipped=0 unmeasured=0
while IFS= read -r line; do
    work=$(printf '%s' "${line:0:34}" | sed 's/ *$//')
    case "$line" in
        *"skipped:"*)
            printf '%-34s skipped (%s)\n' "$work" "${line#*skipped: }"
            skipped=$((skipped + 1))
            ;;
        *"not measured:"*)
            printf '%-34s not measured (%s)\n' "$work" "${line#*not measured: }"
            unmeasured=$((unmeasured + 1))
            ;;
        *"target <= -:"*) ;;  # a figure shown for reference only
        *": NOT met)")
            printf '%-34s NOT met  %s\n' "$work" "$(sed 's/.*\(ratio .*\)  (target <= \([^:]*\):.*/\1, target <= \2/' <<<"$line")"
            missed=$((missed + 1))
            ;;
        *": met)")
            printf '%-34s met      %s\n' "$work" "$(sed 's/.*\(ratio .*\)  (target <= \([^:]*\):.*/\1, target <= \2/' <<<"$line")"
            met=$((met + 1))
            ;;
    esac
done <"$COMPARE_RESULTS"
echo "met $met, not met $missed, not measured $unmeasured, skipped $skipped"
[ "$missed" -eq 0 ] && [ "$unmeasured" -eq 0 ]
