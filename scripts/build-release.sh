#!/usr/bin/env bash
# Installs what is missing (the host's packages, the two cross compilers, the :i386 and :armhf
# libraries and qemu-user), then builds the engine's three programs in Release:
#   build-release/src/host/tutor_host           the host program for this machine
#   build-release-x86_32/src/host/tutor_x86_32  32-bit x86
#   build-release-arm/src/host/tutor_arm        32-bit ARM (runs here under qemu-arm)
# Build progress goes to standard error; the three paths are printed, absolute, on standard
# output.
set -euo pipefail
cd "$(dirname "$0")/.."
{
  bash scripts/install-deps.sh --release
  release() {
    local dir="$1"
    shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVATH_TESTS=OFF -DKORVATH_BENCH=OFF "$@"
    cmake --build "$dir" --target host
  }
  release build-release
  release build-release-x86_32 -DCMAKE_TOOLCHAIN_FILE=cmake/i386-toolchain.cmake
  release build-release-arm -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake
} 1>&2
root="$(pwd)"
echo "$root/build-release/src/host/tutor_host"
echo "$root/build-release-x86_32/src/host/tutor_x86_32"
echo "$root/build-release-arm/src/host/tutor_arm"
