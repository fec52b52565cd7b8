# The bundle as both `cmake --install` and the Debian package lay it out:
# the Turtle data copied from the build tree's bundle, the libraries
# installed as targets (so the package's stripping applies to them). Extra
# arguments (COMPONENT ...) go to every rule.
function(velmora_install_bundle destination)
  install(DIRECTORY ${VELMORA_BUNDLE_DIR} DESTINATION ${destination}
          USE_SOURCE_PERMISSIONS ${ARGN}
          PATTERN "velmora${CMAKE_SHARED_MODULE_SUFFIX}" EXCLUDE
          PATTERN "velmora_ui${CMAKE_SHARED_MODULE_SUFFIX}" EXCLUDE)
  install(TARGETS velmora_lv2 LIBRARY DESTINATION ${destination}/velmora.lv2 ${ARGN})
  if(TARGET velmora_ui)
    install(TARGETS velmora_ui LIBRARY DESTINATION ${destination}/velmora.lv2 ${ARGN})
  endif()
endfunction()
