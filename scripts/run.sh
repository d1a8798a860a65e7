#!/usr/bin/env bash
# Installs what the host program needs and is missing (nothing of the test toolchain), builds
# the engine and starts its host program.
# The host reads one command per line on standard input and writes one event per line on
# standard output; everything else (installation, build progress, the console log) goes to
# standard error, so standard output carries nothing but events.
set -euo pipefail
cd "$(dirname "$0")/.."
{
  bash scripts/install-deps.sh --host
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVATH_TESTS=OFF -DKORVATH_BENCH=OFF
  cmake --build build --target host
} </dev/null 1>&2  # the input is the host's: lines given during the build wait for it
# The build's own last line depends on what it had to do: this one is always the last.
echo "run.sh: starting the host" >&2
exec ./build/src/host/tutor_host "$@"
