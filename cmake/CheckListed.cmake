# Source lists are written out; this keeps a file added beside them from
# being left out unnoticed: every file of the target's directory matching
# one of the patterns must be one of its sources (checked at configure).
function(velmora_check_listed target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  foreach(pattern ${ARGN})
    file(GLOB found RELATIVE ${dir} ${dir}/${pattern})
    foreach(file ${found})
      if(NOT file IN_LIST sources)
        message(FATAL_ERROR "${dir}/${file} is not in the source list of ${target}: add it in ${dir}/CMakeLists.txt")
      endif()
    endforeach()
  endforeach()
endfunction()
