# orv_fuzz_libs(<var> <source>): the component libraries whose headers a fuzz
# target includes (as a test program links its folder's component), so that
# building one target does not build the whole tree.
function(orv_fuzz_libs out src)
  file(STRINGS ${src} includes REGEX "^#include \"[a-z]+/")
  set(libs)
  foreach(line ${includes})
    # ${CMAKE_MATCH_n} expands before a condition runs: match, then test.
    string(REGEX MATCH "^#include \"([a-z]+)/(([a-z0-9_]+)/)?" unused "${line}")
    set(layer ${CMAKE_MATCH_1})
    set(comp ${CMAKE_MATCH_3})
    if(comp AND TARGET orv_${layer}_${comp})
      list(APPEND libs orv_${layer}_${comp})
    elseif(TARGET orv_${layer})
      list(APPEND libs orv_${layer})
    else()
      message(FATAL_ERROR "${src}: no library for ${line}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES libs)
  set(${out} ${libs} PARENT_SCOPE)
endfunction()
