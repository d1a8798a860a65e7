#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite three times: under
# AddressSanitizer and UndefinedBehaviorSanitizer for x86-64 and again for 32-bit x86, and
# under ThreadSanitizer for x86-64.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

run_suite() {
  local dir="$1"
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVATH_TESTS=ON -DKORVATH_BENCH=OFF "$@"
  cmake --build "$dir"
  (cd "$dir" && ctest --output-on-failure -j "$(nproc)" --timeout 300)
}

run_suite build-test -DKORVATH_SANITIZE=ON
run_suite build-test-i386 -DKORVATH_SANITIZE=ON -DCMAKE_TOOLCHAIN_FILE=cmake/i386-toolchain.cmake
run_suite build-test-tsan -DKORVATH_TSAN=ON
