# Shared by the cross toolchain files: compilers, the search roots and the
# emulator that runs the built tests on this machine.
set(CMAKE_C_COMPILER ${VELMORA_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VELMORA_CROSS_TRIPLE}-g++)
# -Wno-psabi: GCC notes on every std::pair argument that GCC 10 changed how
# it is passed; nothing here crosses that ABI boundary.
set(CMAKE_C_FLAGS_INIT "${VELMORA_CROSS_ARCH_FLAGS} -Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "${VELMORA_CROSS_ARCH_FLAGS} -Wno-psabi")

set(VELMORA_CROSS_SYSROOT /usr/${VELMORA_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${VELMORA_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(VELMORA_QEMU_PROGRAM ${VELMORA_QEMU})
if(VELMORA_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELMORA_QEMU_PROGRAM} -L ${VELMORA_CROSS_SYSROOT})
endif()
