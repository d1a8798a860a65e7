#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine. Safe to run again.
# The tests also run as a 32-bit x86 build, so the i386 variants of the libraries are installed.
set -euo pipefail

packages=(
  g++ g++-multilib cmake ninja-build pkg-config
  libboost-dev libjsoncpp-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev python3 iproute2 util-linux
  libjsoncpp-dev:i386 libgtest-dev:i386 libgmock-dev:i386 zlib1g-dev:i386
)

sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"

need_update=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo_cmd dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
