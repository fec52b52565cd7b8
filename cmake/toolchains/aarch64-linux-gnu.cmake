# 64-bit ARM Linux (arm64: Raspberry Pi 3/4/5 and similar boards on a 64-bit
# OS) with Debian's cross compiler, g++-aarch64-linux-gnu.
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
# Tests run through qemu-user with the cross toolchain's own runtime.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VELMORA_CROSS_TRIPLE aarch64-linux-gnu)
set(VELMORA_DEB_ARCH arm64)
set(VELMORA_QEMU qemu-aarch64)

include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
