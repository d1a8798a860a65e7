#!/usr/bin/env bash
# Installs what is missing, builds the engine and starts its host program.
# The host reads one command per line on standard input and writes one event per line on
# standard output; everything else (installation, build progress, the console log) goes to
# standard error, so standard output carries nothing but events.
set -euo pipefail
cd "$(dirname "$0")/.."
{
  bash scripts/install-deps.sh
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVATH_TESTS=OFF -DKORVATH_BENCH=OFF
  cmake --build build --target host
} 1>&2
exec ./build/src/host/tutor_host "$@"
