# Start to a shown window beside an empty Qt 6 window: both end at their first
# paint (QV_EXIT_ON_SHOW=1), offscreen; wall time and peak memory up to that
# paint. The tabs' first jobs start after the paint, so the memory is that of
# the shown window, not of the program once idle.
set -uo pipefail
cd "$(dirname "$0")/../.."
. bench/compare/lib.sh

build=$(realpath -m "${COMPARE_BUILD:-build}")  # relative to the top folder, or absolute
[ -x /usr/bin/time ] || { compare_skip "start to shown window" "/usr/bin/time missing (apt-get install time)"; exit 0; }
if [ "$(id -u)" -ne 0 ]; then
    # Without root the privilege box comes before the window and waits.
    compare_skip "start to shown window" "needs root (the privilege box waits for a click)"
    exit 0
fi
compare_build quorvel bench_empty_window || { compare_skip "start to shown window" "programs did not build"; exit 0; }

export QT_QPA_PLATFORM=offscreen QV_EXIT_ON_SHOW=1
ours="timeout 30 $build/quorvel"
theirs="timeout 30 $build/bench/bench_empty_window"
compare "start to shown window" s 2.0 "wall_of $ours" "wall_of $theirs"
compare "start, memory at first paint" MiB 1.5 "maxrss_of $ours" "maxrss_of $theirs"
