#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite four times: under
# AddressSanitizer and UndefinedBehaviorSanitizer for x86-64 and for 32-bit x86, under
# ThreadSanitizer (built with clang, so the code is also checked warning-free there), and as a
# 32-bit ARM build run under qemu-arm. The 32-bit x86 and ARM builds are the two deliverables,
# tutor_x86_32 and tutor_arm: each is also run once as a program on a few command lines.
# The x86-64 run also runs every test program whole, twice over, its tests in a random order.
# The console page (console/) is linted and unit-tested, and tested end to end in Debian's
# Chromium against the x86-64 build's host program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --all
# cmake --build takes its job count from CMAKE_BUILD_PARALLEL_LEVEL; the test runs follow it.
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

# run_suite DIR EXCLUDE CMAKE-ARGS...: EXCLUDE is a ctest regular expression ("" for none).
run_suite() {
  local dir="$1" exclude="$2"
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVATH_TESTS=ON -DKORVATH_BENCH=OFF "$@"
  cmake --build "$dir"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300 ${exclude:+-E "$exclude"})
}

# run_shuffled DIR: ctest gives each test a process of its own; here each test program runs
# whole, twice in one process, its tests in a random order each time, so that a test leaning
# on what another (or its own earlier run) left behind fails. Several programs run at once.
# The seed is printed to replay a failure with.
run_shuffled() {
  local dir="$1" logs seed=$(( (RANDOM * 32768 + RANDOM) % 99999 + 1 ))
  logs=$(mktemp -d)
  echo "Every test program of $dir whole: --gtest_repeat=2 --gtest_shuffle --gtest_random_seed=$seed"
  find "$dir/tests" -maxdepth 1 -name 'test_*' -type f -executable -print0 |
    xargs -0 -P "$jobs" -I{} bash -c '
      log="$1/$(basename "$2").log"
      if timeout 1800 "$2" --gtest_repeat=2 --gtest_shuffle --gtest_random_seed="$3" >"$log" 2>&1; then
        echo "passed shuffled: $2"
      else
        cat "$log"
        echo "FAILED shuffled: $2 --gtest_repeat=2 --gtest_shuffle --gtest_random_seed=$3"
        exit 1
      fi' _ "$logs" {} "$seed"
  rm -rf "$logs"
}

# Under an emulator the death tests and the host-program tests, which start programs of the
# build themselves, are left to the native runs (the smoke runs start the host under the
# emulator). The tests that re-run themselves in a network namespace do so under the emulator.
emulated_exclude='DeathTest|HostEngine|HostProgram'

run_suite build-test "" -DKORVATH_SANITIZE=ON
run_shuffled build-test

# The console page: its lint and unit tests, then its end-to-end tests in Debian's Chromium
# against the host and simulated students of the build above, in a network namespace with
# only the loopback up.
(cd console && npm ci --no-audit --no-fund && npm run lint && npm test)
if [ "$(id -u)" -eq 0 ]; then netns=(unshare -n); else netns=(unshare -rn); fi
"${netns[@]}" bash -c 'ip link set lo up && cd console &&
  TUTOR_HOST="$1/src/host/tutor_host" DEMO_STUDENTS="$1/src/demo/demo_students" npm run e2e' _ "$(pwd)/build-test"

# Some kernels cannot run 32-bit x86 programs. There the 32-bit suite runs under qemu-i386,
# without the sanitizers, whose shadow memory the emulator cannot map.
probe_dir=$(mktemp -d)
echo 'int main(void) { return 0; }' > "$probe_dir/probe.c"
i686-linux-gnu-gcc "$probe_dir/probe.c" -o "$probe_dir/probe"
if "$probe_dir/probe" 2>/dev/null; then
  run_suite build-test-i386 "" -DKORVATH_SANITIZE=ON -DCMAKE_TOOLCHAIN_FILE=cmake/i386-toolchain.cmake \
    -DCMAKE_CROSSCOMPILING_EMULATOR=
  python3 scripts/smoke.py build-test-i386/src/host/tutor_x86_32
else
  echo "This kernel does not run 32-bit x86 programs: the 32-bit x86 suite runs under qemu-i386."
  run_suite build-test-i386 "$emulated_exclude" -DKORVATH_SANITIZE=OFF -DCMAKE_TOOLCHAIN_FILE=cmake/i386-toolchain.cmake \
    -DCMAKE_CROSSCOMPILING_EMULATOR=qemu-i386
  python3 scripts/smoke.py build-test-i386/src/host/tutor_x86_32 qemu-i386
fi
rm -rf "$probe_dir"

CC=clang CXX=clang++ run_suite build-test-tsan "" -DKORVATH_TSAN=ON

run_suite build-test-armhf "$emulated_exclude" -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake
python3 scripts/smoke.py build-test-armhf/src/host/tutor_arm qemu-arm
