#!/usr/bin/env bash
# Installs what is missing, builds the engine and starts its host program.
# The host reads one command per line on standard input and writes one event per line.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVATH_TESTS=OFF
cmake --build build
exec ./build/src/host/tutor_host "$@"
