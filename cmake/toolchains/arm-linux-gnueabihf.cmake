# 32-bit ARM Linux, hard-float (armhf: Raspberry Pi 2/3/4 and similar boards
# on a 32-bit OS) with Debian's cross compiler, g++-arm-linux-gnueabihf.
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
# Tests run through qemu-user with the cross toolchain's own runtime.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(VELMORA_CROSS_TRIPLE arm-linux-gnueabihf)
set(VELMORA_DEB_ARCH armhf)
set(VELMORA_QEMU qemu-arm)

# ARMv7-A with NEON and the hard-float ABI Debian's armhf uses: every Pi
# from the 2 on, and Cortex-A8/A9 boards too. VFPv4 would add only fused
# multiply-add, which the build forbids (-ffp-contract=off). GCC keeps float
# vector arithmetic off NEON without -funsafe-math-optimizations, because
# ARMv7 NEON always flushes subnormals, so NEON changes no result.
set(VELMORA_CROSS_ARCH_FLAGS "-march=armv7-a -mfpu=neon -mfloat-abi=hard")

include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
