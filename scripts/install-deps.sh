#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine. Safe to run again.
# The tests also run as a 32-bit x86 build and as a 32-bit ARM build (under qemu-arm), so the
# i386 and armhf variants of the libraries and the two cross compilers are installed (cross
# compilers rather than g++-multilib, which Debian does not let stand beside the ARM one).
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libboost-dev libjsoncpp-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev libdeflate-dev
  zlib1g-dev python3 iproute2 util-linux clang libclang-rt-14-dev
  g++-i686-linux-gnu libc6:i386 libstdc++6:i386 libasan8:i386 libubsan1:i386
  libjsoncpp-dev:i386 libgtest-dev:i386 libgmock-dev:i386 zlib1g-dev:i386
  g++-arm-linux-gnueabihf qemu-user libc6:armhf libstdc++6:armhf
  libjsoncpp-dev:armhf libgtest-dev:armhf libgmock-dev:armhf zlib1g-dev:armhf
)

sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"

need_update=0
for arch in i386 armhf; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    $sudo_cmd dpkg --add-architecture "$arch"
    need_update=1
  fi
done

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
