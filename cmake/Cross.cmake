# What a cross build (cmake/toolchains/*.cmake) takes from this machine
# instead of the target's own packages, so that no foreign-architecture
# -dev package is needed: the LV2 headers, which are plain C declarations the
# same on every architecture, and GoogleTest built from Debian's sources with
# the cross compiler.
if(NOT CMAKE_CROSSCOMPILING)
  return()
endif()

# Only the lv2/ tree of the build machine's headers goes on the include path,
# never the rest of /usr/include, which belongs to the build machine.
if(NOT LV2_INCLUDE_DIR)
  find_path(VELMORA_HOST_LV2_DIR lv2/core/lv2.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
            NO_DEFAULT_PATH)
  if(NOT VELMORA_HOST_LV2_DIR)
    message(FATAL_ERROR "cross build: LV2 headers not found (Debian package lv2-dev)")
  endif()
  set(staged ${CMAKE_BINARY_DIR}/cross-include)
  file(MAKE_DIRECTORY ${staged})
  file(CREATE_LINK ${VELMORA_HOST_LV2_DIR}/lv2 ${staged}/lv2 SYMBOLIC)
  set(LV2_INCLUDE_DIR ${staged} CACHE PATH "LV2 headers for the cross build")
endif()

if(VELMORA_BUILD_TESTS)
  set(VELMORA_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
      "GoogleTest sources built with the cross compiler (Debian package googletest)")
  if(NOT EXISTS ${VELMORA_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "cross build: no GoogleTest sources in ${VELMORA_GTEST_SOURCE_DIR}")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VELMORA_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()
