# 32-bit ARM (armhf) build on an x86-64 Debian machine: the cross compiler and the :armhf
# -dev packages (with libc6:armhf, whose loader qemu-arm uses). Programs run under qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
# The notes about an ABI change of GCC 7.1 concern mixing objects of old compilers only.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH /usr/lib/arm-linux-gnueabihf /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
set(KORVATH_PROGRAM_NAME tutor_arm)
