#!/usr/bin/env bash
# Installs what is missing on a Debian 12 machine. Safe to run again; when nothing is missing
# it changes nothing and needs neither root nor apt.
#
#   bash scripts/install-deps.sh --host      what the host program needs (scripts/run.sh)
#   bash scripts/install-deps.sh --release   that, and the 32-bit x86 and ARM cross builds
#                                            with what runs them (scripts/build-release.sh)
#   bash scripts/install-deps.sh [--all]     everything the tests need (scripts/test.sh), the
#                                            page's too (Chromium, and Node.js when missing)
#
# The tests also run as a 32-bit x86 build and as a 32-bit ARM build (under qemu-arm), so the
# i386 and armhf variants of the libraries and the two cross compilers are installed (cross
# compilers rather than g++-multilib, which Debian does not let stand beside the ARM one).
set -euo pipefail

mode="${1:---all}"

host_packages=(g++ cmake ninja-build pkg-config libboost-dev libjsoncpp-dev)
release_packages=(
  g++-i686-linux-gnu libc6:i386 libstdc++6:i386 libjsoncpp-dev:i386
  g++-arm-linux-gnueabihf libc6:armhf libstdc++6:armhf libjsoncpp-dev:armhf
  qemu-user
)
test_packages=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev libdeflate-dev
  zlib1g-dev python3 iproute2 util-linux clang libclang-rt-14-dev chromium
  libasan8:i386 libubsan1:i386 libgtest-dev:i386 libgmock-dev:i386 zlib1g-dev:i386
  libgtest-dev:armhf libgmock-dev:armhf zlib1g-dev:armhf
)

case "$mode" in
  --host) packages=("${host_packages[@]}") ;;
  --release) packages=("${host_packages[@]}" "${release_packages[@]}") ;;
  --all) packages=("${host_packages[@]}" "${release_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [--host | --release | --all]" 1>&2; exit 2 ;;
esac

sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
# Waits for another apt or dpkg run to finish rather than failing on its lock; the
# environment is given through env, which sudo would otherwise drop.
apt_get=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900)

need_update=0
if [ "$mode" != --host ]; then
  for arch in i386 armhf; do
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      $sudo_cmd dpkg --add-architecture "$arch"
      need_update=1
    fi
  done
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# The page's tests need Node.js with npm; a machine that has them from elsewhere keeps its own.
if [ "$mode" = --all ] && ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ]; then
  $sudo_cmd "${apt_get[@]}" update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  $sudo_cmd "${apt_get[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
