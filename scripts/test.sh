#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite four times: under
# AddressSanitizer and UndefinedBehaviorSanitizer for x86-64 and for 32-bit x86, under
# ThreadSanitizer for x86-64, and as a 32-bit ARM build run under qemu-arm.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

# run_suite DIR EXCLUDE CMAKE-ARGS...: EXCLUDE is a ctest regular expression ("" for none).
run_suite() {
  local dir="$1" exclude="$2"
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVATH_TESTS=ON -DKORVATH_BENCH=OFF "$@"
  cmake --build "$dir"
  (cd "$dir" && ctest --output-on-failure -j "$(nproc)" --timeout 300 ${exclude:+-E "$exclude"})
}

run_suite build-test "" -DKORVATH_SANITIZE=ON
run_suite build-test-i386 "" -DKORVATH_SANITIZE=ON -DCMAKE_TOOLCHAIN_FILE=cmake/i386-toolchain.cmake
run_suite build-test-tsan "" -DKORVATH_TSAN=ON
# Under the emulator a test can run ARM programs only through ctest, not exec them itself:
# death tests, the host-program tests and the tests that re-run themselves in a network
# namespace are left to the x86 runs above.
run_suite build-test-armhf 'DeathTest|HostEngine|HostProgram|WebIconLoaderTest' \
  -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake
