#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice, both under
# AddressSanitizer and UndefinedBehaviorSanitizer: once for x86-64 and once for 32-bit x86.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

run_suite() {
  local dir="$1"
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVATH_SANITIZE=ON -DKORVATH_TESTS=ON \
    -DKORVATH_BENCH=OFF "$@"
  cmake --build "$dir"
  (cd "$dir" && ctest --output-on-failure -j "$(nproc)" --timeout 300)
}

run_suite build-test
run_suite build-test-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/i386-toolchain.cmake
