# Target orv_header_check (not part of `all`): every header of src/ compiled
# in a unit of its own that includes only that header, with the flags of the
# library whose folder holds it. A header that compiles only after some other
# include (which a unity batch or a source's include order can hide) fails
# here. scripts/check_sources compiles these units with every source.
function(orv_header_owner out rel)
  string(REPLACE "/" ";" parts ${rel})
  list(LENGTH parts n)
  list(GET parts 0 layer)
  set(owner "")
  if(layer STREQUAL "platform")
    set(owner orv_platform)
    if(n GREATER 2)
      list(GET parts 1 sub)
      set(owner orv_platform_${sub})
    endif()
  elseif(n GREATER 2)
    list(GET parts 1 comp)
    set(owner orv_${layer}_${comp})
  endif()
  if(owner AND NOT TARGET ${owner})
    set(owner "")
  endif()
  set(${out} ${owner} PARENT_SCOPE)
endfunction()

function(orv_header_check)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/src/*.h)
  list(SORT headers)
  set(owners "")
  foreach(rel ${headers})
    orv_header_owner(owner ${rel})
    if(NOT owner)
      # A folder without a library (test-only helpers when the tests are off).
      continue()
    endif()
    string(REGEX REPLACE "\\.h$" ".cpp" unit ${rel})
    set(unit ${PROJECT_BINARY_DIR}/header_check/${unit})
    file(CONFIGURE OUTPUT ${unit} CONTENT "#include \"${rel}\"\n")
    list(APPEND units_${owner} ${unit})
    list(APPEND owners ${owner})
  endforeach()
  list(REMOVE_DUPLICATES owners)
  add_custom_target(orv_header_check)
  foreach(owner ${owners})
    set(t ${owner}_headers)
    add_library(${t} OBJECT EXCLUDE_FROM_ALL ${units_${owner}})
    get_target_property(type ${owner} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      target_link_libraries(${t} PRIVATE ${owner})
    else()
      # The library's own (private) dependencies and definitions too: its
      # private headers are compiled with them.
      # Imported targets known only in the library's own folder (the
      # platform's pkg-config modules) cannot be named here; no header of
      # that folder includes theirs.
      get_target_property(deps ${owner} LINK_LIBRARIES)
      set(seen "")
      foreach(d ${deps})
        if(TARGET ${d})
          list(APPEND seen ${d})
        endif()
      endforeach()
      target_link_libraries(${t} PRIVATE ${owner} ${seen})
      target_compile_definitions(${t} PRIVATE $<TARGET_PROPERTY:${owner},COMPILE_DEFINITIONS>)
    endif()
    add_dependencies(orv_header_check ${t})
  endforeach()
endfunction()

# batched_sources.txt: the sources of the targets the unity options batch
# (component libraries, test programs), one a line. The others (apps,
# benchmarks, fuzz targets, test support) are compiled alone by every build:
# scripts/check_sources does not compile them again.
function(orv_batched_sources)
  get_property(targets GLOBAL PROPERTY ORV_BATCHED_TARGETS)
  set(lines "")
  foreach(t ${targets})
    string(APPEND lines "$<JOIN:$<TARGET_PROPERTY:${t},SOURCES>,\n>\n")
  endforeach()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/batched_sources.txt CONTENT "${lines}")
endfunction()
