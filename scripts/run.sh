#!/usr/bin/env bash
# Installs what the host program needs and is missing (nothing of the test toolchain), builds
# the engine and starts its host program.
# With no arguments it serves the console on http://127.0.0.1:8080 with a demo class of 30
# simulated students (--web 127.0.0.1:8080 --demo 30); the address to open, with its token,
# is the one line it prints on standard error (with --verbose, the console log comes too).
# Arguments are passed on: `--web 0` takes a free port, and `-` alone runs the stdio host,
# which reads one command per line on standard input and writes one event per line on
# standard output, its console log on standard error.
# Everything else (installation, build progress) goes to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
{
  bash scripts/install-deps.sh --host
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVATH_TESTS=OFF -DKORVATH_BENCH=OFF
  cmake --build build --target host
} </dev/null 1>&2  # the input is the host's: lines given during the build wait for it
# The build's own last line depends on what it had to do: this one is always the last.
echo "run.sh: starting the host" >&2
if [ $# -eq 0 ]; then
  exec ./build/src/host/tutor_host --web 127.0.0.1:8080 --demo 30
elif [ "$1" = "-" ] && [ $# -eq 1 ]; then
  exec ./build/src/host/tutor_host
fi
exec ./build/src/host/tutor_host "$@"
