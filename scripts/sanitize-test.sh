#!/usr/bin/env bash
# The unit tests (engines and UI; not the network lab) once under
# AddressSanitizer and UndefinedBehaviorSanitizer, then every fuzz target with
# libFuzzer for FUZZ_SECONDS (30) each, starting from its seeds.
# Builds in build-asan/ (gcc) and build-fuzz/ (clang). Both parts run; either
# failing fails the script.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD
FUZZ_SECONDS=${FUZZ_SECONDS:-30}
jobs=$(nproc)

. scripts/apt-install.sh
install_missing build-essential cmake pkg-config \
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-translations-l10n libgl-dev libgtest-dev googletest \
  libpcap-dev libssh-dev fonts-dejavu-core clang-14 libclang-rt-14-dev || exit 1

status=0
sanitize_flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# -O1 with line tables only: a third of the compile time of the usual
# optimised build with full debug information, and stacks still name lines.
asan_opt="-O1 -g1"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0

echo "== Pruebas unitarias con AddressSanitizer y UndefinedBehaviorSanitizer (build-asan/)"
if cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    "-DCMAKE_CXX_FLAGS=$asan_opt $sanitize_flags" "-DCMAKE_C_FLAGS=$asan_opt $sanitize_flags" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null &&
  cmake --build build-asan -j"$jobs"; then
  (cd build-asan && ctest --output-on-failure --timeout 900 -E "lab") || status=1
else
  echo "build-asan: la compilación falló"
  status=1
fi

echo "== Objetivos de fuzzing con libFuzzer, ${FUZZ_SECONDS} s cada uno (build-fuzz/)"
fuzz_flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
targets=()
for src in tests/fuzz/fuzz_*.cpp; do
  targets+=("$(basename "$src" .cpp)")
done
if cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_CORE_ONLY=ON \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DQUORVEL_LIBFUZZER=ON \
    "-DCMAKE_CXX_FLAGS=$fuzz_flags" "-DCMAKE_C_FLAGS=$fuzz_flags" >/dev/null &&
  cmake --build build-fuzz -j"$jobs" --target "${targets[@]}"; then
  passed=0
  failed=0
  for t in "${targets[@]}"; do
    name=${t#fuzz_}
    corpus=build-fuzz/corpus/$name
    artifacts=build-fuzz/artifacts/$name
    mkdir -p "$corpus" "$artifacts"
    # New inputs go to the corpus under build-fuzz/, never into the seeds.
    if "build-fuzz/tests/fuzz/$t" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 \
        -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts/" \
        "$corpus" "tests/fuzz/seeds/$name" >"build-fuzz/$t.log" 2>&1; then
      echo "$t: ok ($(grep -o 'stat::number_of_executed_units: [0-9]*' "build-fuzz/$t.log" | grep -o '[0-9]*$') ejecuciones)"
      passed=$((passed + 1))
    else
      echo "$t: FALLO; entrada en $artifacts/, registro en build-fuzz/$t.log:"
      tail -n 60 "build-fuzz/$t.log"
      failed=$((failed + 1))
      status=1
    fi
  done
  echo "fuzz: $passed passed, $failed failed"
else
  echo "build-fuzz: la compilación falló"
  status=1
fi
exit $status
