#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang and libFuzzer (under AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a while.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS per target (60 by default); TARGETs by name (packet, session, gateway, ...; all by
# default). Each target starts from its committed inputs in tests/fuzz/corpus/NAME and grows
# a working corpus in build-fuzz/corpus/NAME, so the committed one stays small. An input that
# makes a target fail is written to build-fuzz/artifacts/NAME/; once its fault is fixed, add
# it to tests/fuzz/corpus/NAME, where the ordinary test build replays it.
#
# The targets reach nothing but loopback; where a network namespace can be made they run in
# one with only loopback up, so that nothing they do can leave the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true

bash scripts/install-deps.sh 1>&2
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVATH_TESTS=ON \
  -DKORVATH_FUZZ=ON -DKORVATH_BENCH=OFF 1>&2
cmake --build build-fuzz --target fuzz_targets 1>&2

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$src" _fuzz.cpp)
    targets+=("$name")
  done
fi

isolate=()
if unshare -n sh -c 'ip link set lo up' 2>/dev/null; then
  isolate=(unshare -n sh -c 'ip link set lo up && exec "$0" "$@"')
else
  echo "No network namespace can be made here: the targets run in the machine's own." 1>&2
fi

failed=()
for name in "${targets[@]}"; do
  program="build-fuzz/tests/fuzz/fuzz_$name"
  [ -x "$program" ] || { echo "no fuzz target named $name" 1>&2; exit 2; }
  corpus="build-fuzz/corpus/$name"
  artifacts="build-fuzz/artifacts/$name"
  mkdir -p "$corpus" "$artifacts"
  echo "== $name: $seconds s" 1>&2
  if ! "${isolate[@]}" "$(pwd)/$program" -max_total_time="$seconds" -max_len=65536 -timeout=20 \
      -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "tests/fuzz/corpus/$name"; then
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Faults found by: ${failed[*]} (inputs in build-fuzz/artifacts/)" 1>&2
  exit 1
fi
echo "No faults found." 1>&2
