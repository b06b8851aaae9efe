# `cmake --install`: what an application needs to use the SDK without the
# source tree. Components: `sdk` (headers, static libraries, the CMake
# package and the pkg-config file) and `command` (the orvanta program).
#
#   <prefix>/include/orvanta/...        the public headers and the headers they include
#   <prefix>/lib/liborv_*.a             the libraries of the layers up to the SDK
#   <prefix>/lib/cmake/Orvanta/         find_package(Orvanta): Orvanta::sdk, ::tunnel, ...
#   <prefix>/lib/pkgconfig/orvanta.pc   pkg-config --cflags --libs orvanta
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The headers an application includes. The headers they include are
# installed with them (the application never names those), so that each
# compiles from the installed tree alone.
set(ORV_PUBLIC_HEADERS
    sdk/start/sdk_env.h                  # start, reset, clean-up
    sdk/facade/sdk_context.h             # the object facade of the start, log settings
    sdk/facade/login_agent.h             # the login facade
    sdk/gateway/login/login_gwauth.h     # the synchronous login
    sdk/gateway/login/login_param.h      # login records: free, saved parameters
    sdk/gateway/login/login_apppolicy.h  # the application's policy
    sdk/gateway/tunnel/l4vpn.h           # the tunnel and its status
    tunnel/http/kvy_http.h               # HTTP through the tunnel
    tunnel/vsock/vsock.h                 # sockets through the tunnel
    sdk/context/ctx_state.h              # the log callback
    sdk/log/sdk_log.h                    # the SDK's log files
    platform/runtime.h                   # the platform runtime the SDK runs on
    platform/sandbox.h                   # its folders
    platform/threads.h                   # its threads, joined before the process ends
    platform/main_queue.h                # the main queue the login's answers come on
    platform/keychain.h                  # the keychain's entitlements
    base/vos/socket/vos_socket.h)        # the tunnel library's documents folder

# orv_header_closure(<out-var> <header>...): the headers with every project
# header they include, directly or not (paths below src/).
function(orv_header_closure out)
  set(todo ${ARGN})
  set(done "")
  while(todo)
    list(POP_FRONT todo h)
    if(h IN_LIST done)
      continue()
    endif()
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/src/${h})
      message(FATAL_ERROR "public header src/${h} does not exist")
    endif()
    list(APPEND done ${h})
    file(STRINGS ${PROJECT_SOURCE_DIR}/src/${h} lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    get_filename_component(dir ${h} DIRECTORY)
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" inc "${line}")
      if(EXISTS ${PROJECT_SOURCE_DIR}/src/${inc})
        list(APPEND todo ${inc})
      elseif(EXISTS ${PROJECT_SOURCE_DIR}/src/${dir}/${inc})
        list(APPEND todo ${dir}/${inc})
      else()
        message(FATAL_ERROR "src/${h} includes \"${inc}\", which is not in src/")
      endif()
    endforeach()
  endwhile()
  list(SORT done)
  set(${out} ${done} PARENT_SCOPE)
endfunction()

orv_header_closure(orv_installed_headers ${ORV_PUBLIC_HEADERS})
foreach(h ${orv_installed_headers})
  get_filename_component(dir ${h} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/src/${h} DESTINATION ${ORV_INSTALL_INCLUDEDIR}/${dir} COMPONENT sdk)
endforeach()

# The layers up to the SDK, each with its components: Orvanta::<layer> and
# Orvanta::<layer>_<component>.
set(orv_exported orv_platform)
set_target_properties(orv_platform PROPERTIES EXPORT_NAME platform)
foreach(layer base security tunnel sdk)
  get_property(comps GLOBAL PROPERTY ORV_${layer}_COMPONENTS)
  foreach(t ${comps})
    string(REPLACE "orv_" "" name ${t})
    set_target_properties(${t} PROPERTIES EXPORT_NAME ${name})
  endforeach()
  set_target_properties(orv_${layer} PROPERTIES EXPORT_NAME ${layer})
  list(APPEND orv_exported orv_${layer} ${comps})
endforeach()
set_target_properties(orv_tunnel_gateway_ca PROPERTIES EXPORT_NAME tunnel_gateway_ca)
list(APPEND orv_exported orv_tunnel_gateway_ca)
install(TARGETS ${orv_exported} EXPORT OrvantaTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sdk
        INCLUDES DESTINATION ${ORV_INSTALL_INCLUDEDIR})
install(EXPORT OrvantaTargets NAMESPACE Orvanta:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Orvanta COMPONENT sdk)

# A library built with sanitizers links only into a program built with them.
set(ORV_SANITIZE_FLAGS "")
if(ORV_SANITIZE STREQUAL "asan-ubsan")
  set(ORV_SANITIZE_FLAGS "-fsanitize=address,undefined")
elseif(ORV_SANITIZE STREQUAL "tsan")
  set(ORV_SANITIZE_FLAGS "-fsanitize=thread")
endif()

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/OrvantaConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/OrvantaConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Orvanta)
install(FILES ${PROJECT_BINARY_DIR}/OrvantaConfig.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Orvanta COMPONENT sdk)

# pkg-config: every library of the layers in one group (static libraries
# that call each other need no order inside it), then their dependencies.
set(ORV_PC_LIBS "")
foreach(t ${orv_exported})
  get_target_property(type ${t} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    string(APPEND ORV_PC_LIBS " -l${t}")
  endif()
endforeach()
string(REGEX REPLACE "[^/]+" ".." ORV_PC_UP "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
configure_file(${PROJECT_SOURCE_DIR}/cmake/orvanta.pc.in ${PROJECT_BINARY_DIR}/orvanta.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orvanta.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT sdk)

if(TARGET orvanta)
  install(TARGETS orvanta RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT command)
endif()
if(TARGET orvanta-ui)
  # Started by `orvanta --window`, never by the user: no place on the PATH.
  install(TARGETS orvanta-ui RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/orvanta COMPONENT command)
endif()
