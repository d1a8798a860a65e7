#!/usr/bin/env bash
# Installs what is missing, builds the test build (AddressSanitizer + UBSan) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVATH_SANITIZE=ON -DKORVATH_TESTS=ON
cmake --build build-test
cd build-test
ctest --output-on-failure -j "$(nproc)" --timeout 300
