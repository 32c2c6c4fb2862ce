# Sourced by bench/compare.sh and its parts (bench/compare/*.sh): runs a piece
# of our work and the tool a user would use instead, interleaved, and prints
# the medians and the ratio ours / theirs. Only ratios from one run count: the
# machine is shared and its speed drifts between runs, not within a pair.

COMPARE_PAIRS=${COMPARE_PAIRS:-5}
COMPARE_RESULTS=${COMPARE_RESULTS:-$(mktemp)}

# The measuring wrappers below pass the command's own output through, then
# print their figure on a line of its own, and end with the command's exit
# status: a run that failed is never taken for a measurement.

# wall_of CMD...: the wall seconds of the whole process.
wall_of() {
    local start end rc
    start=$(date +%s.%N)
    "$@"
    rc=$?
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
    return "$rc"
}

# time_figure FORMAT AWK CMD...: the figures /usr/bin/time gives of the
# process in FORMAT, turned into one by the awk program AWK.
time_figure() {
    local format=$1 program=$2 f rc
    shift 2
    f=$(mktemp)
    /usr/bin/time -f "$format" -o "$f" "$@"
    rc=$?
    awk "$program" "$f"
    rm -f "$f"
    return "$rc"
}

# maxrss_of CMD...: the peak memory (max RSS) of the process in MiB.
maxrss_of() {
    time_figure "%M" '/^[0-9]+$/ { k = $1 } END { if (k != "") printf "%.2f\n", k / 1024 }' "$@"
}

# cpu_of CMD...: the CPU seconds (user + system) of the process.
cpu_of() {
    time_figure "%U %S" \
        'NF == 2 && $1 ~ /^[0-9.]+$/ { c = $1 + $2 } END { if (c != "") printf "%.4f\n", c }' "$@"
}

median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# measure_run CMD OUT: runs a shell command string with its output in OUT
# (stderr in OUT.err) and prints its figure, the last line. Fails, saying
# why, when the command failed or printed no positive number last.
measure_run() {
    local cmd=$1 out=$2 rc figure
    bash -c "$cmd" >"$out" 2>"$out.err"
    rc=$?
    figure=$(tail -n1 "$out")
    if [ "$rc" -ne 0 ]; then
        echo "exit status $rc$(tail -n1 "$out.err" | sed 's/^./: &/')"
        return 1
    fi
    if ! [[ "$figure" =~ ^[0-9]*\.?[0-9]+([eE][-+]?[0-9]+)?$ ]] ||
        ! awk -v f="$figure" 'BEGIN { exit !(f > 0) }'; then
        echo "no figure (last line: \"${figure:0:40}\")"
        return 1
    fi
    echo "$figure"
}

# compare WORK UNIT TARGET OURS THEIRS [CHECK]
# OURS and THEIRS are shell command strings that print their figure (seconds,
# MiB, µs per packet: smaller is better) on the last line of their output.
# One warm-up of each, then COMPARE_PAIRS pairs, ours first. TARGET is the
# highest ratio that meets the goal ("-" for none). CHECK, a shell command
# string, gets the two outputs of each pair as files $1 (ours) and $2
# (theirs) and fails, printing why, when they did not do the same work (what
# it prints otherwise is shown as the pair's note). A
# pair in which either side failed, printed no figure or failed the check
# leaves the work "not measured". Prints one line per work and keeps it for
# the summary.
compare() {
    local work=$1 unit=$2 target=$3 ours=$4 theirs=$5 check=${6:-} i a b why=""
    local dir
    dir=$(mktemp -d)
    bash -c "$ours" >/dev/null 2>&1
    bash -c "$theirs" >/dev/null 2>&1
    for ((i = 1; i <= COMPARE_PAIRS; i++)); do
        a=$(measure_run "$ours" "$dir/ours") || { why="pair $i, ours: $a"; break; }
        b=$(measure_run "$theirs" "$dir/theirs") || { why="pair $i, theirs: $b"; break; }
        if [ -n "$check" ]; then
            why=$(bash -c "$check" check "$dir/ours" "$dir/theirs" 2>&1) ||
                { why="pair $i, not the same work: ${why:-the check failed}"; break; }
            [ -n "$why" ] && echo "    pair $i: $why"
            why=""
        fi
        echo "$a" >>"$dir/ours_f"
        echo "$b" >>"$dir/theirs_f"
        awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f\n", a / b }' >>"$dir/ratios"
    done
    if [ -n "$why" ]; then
        printf '%-34s not measured: %s\n' "$work" "$(tr -s '\n ' '  ' <<<"$why" | sed 's/ *$//')" |
            tee -a "$COMPARE_RESULTS"
        rm -rf "$dir"
        return 0
    fi
    local mo mt rmin rmed verdict="-"
    mo=$(median <"$dir/ours_f") mt=$(median <"$dir/theirs_f")
    rmin=$(sort -g "$dir/ratios" | head -n1) rmed=$(median <"$dir/ratios")
    if [ "$target" != "-" ]; then
        verdict=$(awk -v r="$rmed" -v t="$target" 'BEGIN { print (r <= t) ? "met" : "NOT met" }')
    fi
    printf '%-34s ours %10.4g %s  theirs %10.4g %s  ratio min %.3f median %.3f  (target <= %s: %s)\n' \
        "$work" "$mo" "$unit" "$mt" "$unit" "$rmin" "$rmed" "$target" "$verdict" | tee -a "$COMPARE_RESULTS"
    rm -rf "$dir"
}

# The commands given to compare run in a fresh shell: these go with them.
export -f wall_of time_figure maxrss_of cpu_of

# compare_skip WORK REASON: a work that cannot be measured here, and why.
compare_skip() {
    printf '%-34s skipped: %s\n' "$1" "$2" | tee -a "$COMPARE_RESULTS"
}

# compare_build TARGET...: builds benchmark programs in COMPARE_BUILD.
compare_build() {
    cmake --build "${COMPARE_BUILD:-build}" -j2 --target "$@" >/dev/null
}
