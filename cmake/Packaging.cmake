# Debian package: the bundle in /usr/lib/lv2/velmora.lv2, velmora-render in
# /usr/bin. `cpack -G DEB` in the build directory makes it.
#
# The package has its own install component so it does not depend on where
# `make install` puts things: a build configured with the default prefix
# installs the bundle into ~/.lv2, which is right for a user install and
# wrong for a package. The package's paths are the same in either case, so
# any build tree can make the package without reconfiguring.

velmora_install_bundle(lib/lv2 COMPONENT deb EXCLUDE_FROM_ALL)
if(TARGET velmora-render)
  install(TARGETS velmora-render DESTINATION bin COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES ${VELMORA_RENDER_MAN_PAGE} DESTINATION share/man/man1 COMPONENT deb EXCLUDE_FROM_ALL)
endif()

# The changelog, compressed as Debian policy asks (changelog.gz).
set(changelog ${PROJECT_BINARY_DIR}/debian/changelog.gz)
add_custom_command(
  OUTPUT ${changelog}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/changelog.md ${PROJECT_BINARY_DIR}/debian/changelog
  COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/debian/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/changelog.md
  COMMENT "Compressing the changelog")
add_custom_target(velmora-changelog ALL DEPENDS ${changelog})
install(FILES ${changelog} DESTINATION share/doc/velmora COMPONENT deb EXCLUDE_FROM_ALL)

# Debian's machine-readable copyright file, its licence text from LICENSE
# (indented, blank lines as " .").
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX REPLACE "^ISC License\n\n" "" license "${license}")
string(STRIP "${license}" license)
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " license "${license}")
set(VELMORA_LICENSE_TEXT " ${license}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in
               ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/debian/copyright DESTINATION share/doc/velmora
        COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "Velmora developers")
set(CPACK_PACKAGE_CONTACT "Velmora developers <dev@velmora.dev>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stereo algorithmic reverb (LV2 plug-in)")
set(CPACK_PACKAGE_DESCRIPTION
    "Velmora blends the dry signal with early reflections and a dense, slowly\n\
modulated late reverb. Five controls: Size, Tone, Decay, Density and Mix.\n\
The package holds the LV2 bundle with its factory presets and\n\
velmora-render, a command-line tool that renders audio files through it.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://velmora.dev")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL deb)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(CPACK_DEBIAN_PACKAGE_NAME velmora)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Run-time libraries from dpkg-shlibdeps (dpkg-dev); the explicit list is the
# floor when that tool is missing.
find_program(VELMORA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(CMAKE_CROSSCOMPILING)
  # The target's libraries are not installed here for dpkg-shlibdeps to read.
  # With the C++ and GCC run-times linked in, the module needs libc alone, at
  # the newest symbol version it imports (GLIBC_2.36, arc4random from the
  # static libstdc++); otherwise the C and C++ run-times too.
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VELMORA_DEB_ARCH})
  if(VELMORA_STATIC_RUNTIME)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.36)")
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.29), libgcc-s1, libstdc++6 (>= 5)")
  endif()
  # Only the bundle is cross-built, not velmora-render.
  set(CPACK_PACKAGE_DESCRIPTION
      "Velmora blends the dry signal with early reflections and a dense, slowly\n\
modulated late reverb. Five controls: Size, Tone, Decay, Density and Mix.\n\
The package holds the LV2 bundle with its factory presets.")
elseif(VELMORA_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, liblilv-0-0, libsndfile1")
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "lv2-host")

include(CPack)
