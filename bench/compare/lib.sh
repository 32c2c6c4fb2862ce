# Sourced by bench/compare.sh and its parts (bench/compare/*.sh): runs a piece
# of our work and the tool a user would use instead, interleaved, and prints
# the medians and the ratio ours / theirs. Only ratios from one run count: the
# machine is shared and its speed drifts between runs, not within a pair.

COMPARE_PAIRS=${COMPARE_PAIRS:-5}
COMPARE_RESULTS=${COMPARE_RESULTS:-$(mktemp)}

# Prints the wall time of a command in seconds (its output is discarded).
wall_of() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}

median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# compare WORK UNIT TARGET OURS THEIRS
# OURS and THEIRS are shell command strings that print their figure (seconds,
# MiB, µs per packet: smaller is better) on the last line of their output.
# One warm-up of each, then COMPARE_PAIRS pairs, ours first. TARGET is the
# highest ratio that meets the goal ("-" for none). Prints one line per work
# and keeps it for the summary.
compare() {
    local work=$1 unit=$2 target=$3 ours=$4 theirs=$5 i a b
    local ours_f theirs_f ratios
    ours_f=$(mktemp) theirs_f=$(mktemp) ratios=$(mktemp)
    bash -c "$ours" >/dev/null 2>&1 || true
    bash -c "$theirs" >/dev/null 2>&1 || true
    for ((i = 0; i < COMPARE_PAIRS; i++)); do
        a=$(bash -c "$ours" 2>/dev/null | tail -n1)
        b=$(bash -c "$theirs" 2>/dev/null | tail -n1)
        echo "$a" >>"$ours_f"
        echo "$b" >>"$theirs_f"
        awk -v a="$a" -v b="$b" 'BEGIN { if (b > 0) printf "%.4f\n", a / b }' >>"$ratios"
    done
    local mo mt rmin rmed verdict
    mo=$(median <"$ours_f") mt=$(median <"$theirs_f")
    rmin=$(sort -g "$ratios" | head -n1) rmed=$(median <"$ratios")
    verdict="-"
    if [ "$target" != "-" ]; then
        # A pair whose peer measured nothing gives no ratio: not a success.
        if [ -s "$ratios" ] && [ "$(wc -l <"$ratios")" -eq "$COMPARE_PAIRS" ]; then
            verdict=$(awk -v r="$rmed" -v t="$target" 'BEGIN { print (r <= t) ? "met" : "NOT met" }')
        else
            verdict="NOT met"
        fi
    fi
    printf '%-34s ours %10.4g %s  theirs %10.4g %s  ratio min %.3f median %.3f  (target <= %s: %s)\n' \
        "$work" "$mo" "$unit" "$mt" "$unit" "$rmin" "$rmed" "$target" "$verdict" | tee -a "$COMPARE_RESULTS"
    rm -f "$ours_f" "$theirs_f" "$ratios"
}

# Prints the peak memory (max RSS) of a command in MiB; its output is discarded.
maxrss_of() {
    local f kib
    f=$(mktemp)
    /usr/bin/time -f "%M" -o "$f" "$@" >/dev/null 2>&1 || true
    kib=$(tail -n1 "$f")
    rm -f "$f"
    awk -v k="$kib" 'BEGIN { printf "%.2f\n", k / 1024 }'
}
# The commands given to compare run in a fresh shell: these go with them.
export -f wall_of maxrss_of

# compare_skip WORK REASON: a work that cannot be measured here, and why.
compare_skip() {
    printf '%-34s skipped: %s\n' "$1" "$2" | tee -a "$COMPARE_RESULTS"
}

# compare_build TARGET...: builds benchmark programs in COMPARE_BUILD.
compare_build() {
    cmake --build "${COMPARE_BUILD:-build}" -j2 --target "$@" >/dev/null
}
