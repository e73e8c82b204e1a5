# One step of the package check, run with cmake -P:
#   STEP=install    cmake --install into a staging folder, then move it: the
#                   package must not depend on where it was installed
#   STEP=cmake      build examples/host with find_package(Zelvane) and run it
#   STEP=pkgconfig  build examples/host with the flags of pkg-config and run it
# Both hosts run against the installed zelsim serving examples/devices.ini.
cmake_minimum_required(VERSION 3.16)

set(PREFIX ${WORK_DIR}/prefix)
set(LIBDIR lib)

function(run_checked what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 500)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(LAST_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

function(run_host_against_zelsim host)
  run_checked("${host} against zelsim"
    ${PREFIX}/bin/zelsim --devices ${SOURCE_DIR}/examples/devices.ini --port 0
      --run -- ${host} 127.0.0.1 {port} ${SOURCE_DIR}/examples)
  message("${LAST_OUTPUT}")
  foreach(want "cmd-UIN    220.500000" "cmd-MODEL  UH11-10K" "voltage L1 230.5 V" "all values read")
    string(FIND "${LAST_OUTPUT}" "${want}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the host did not print '${want}'")
    endif()
  endforeach()
endfunction()

if(STEP STREQUAL "install")
  set(staging ${WORK_DIR}/staging)
  file(REMOVE_RECURSE ${staging} ${PREFIX})
  set(config_args)
  if(CONFIG)
    set(config_args --config ${CONFIG})
  endif()
  run_checked("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${staging} ${config_args})
  file(RENAME ${staging} ${PREFIX})

  set(expected
    include/zelvane.h
    ${LIBDIR}/libzelvane.so
    ${LIBDIR}/libzelvane.so.0
    ${LIBDIR}/libzelvane.so.${VERSION}
    ${LIBDIR}/cmake/Zelvane/ZelvaneConfig.cmake
    ${LIBDIR}/cmake/Zelvane/ZelvaneConfigVersion.cmake
    ${LIBDIR}/cmake/Zelvane/ZelvaneTargets.cmake
    ${LIBDIR}/pkgconfig/zelvane.pc
    bin/zelsim)
  if(WITH_ZELPOLL)
    list(APPEND expected bin/zelpoll)
  endif()
  foreach(f ${expected})
    if(NOT EXISTS ${PREFIX}/${f})
      message(FATAL_ERROR "not installed: ${f}")
    endif()
  endforeach()
  file(GLOB target_files ${PREFIX}/${LIBDIR}/cmake/Zelvane/*.cmake ${PREFIX}/${LIBDIR}/pkgconfig/zelvane.pc)
  foreach(f ${target_files})
    file(READ ${f} text)
    foreach(tree ${SOURCE_DIR} ${BUILD_DIR} ${staging})
      string(FIND "${text}" "${tree}" at)
      if(NOT at EQUAL -1)
        message(FATAL_ERROR "${f} names ${tree}: the package would not move")
      endif()
    endforeach()
  endforeach()
  # Every link between the installed documents leads to an installed file.
  set(docdir ${PREFIX}/share/doc/Zelvane)
  foreach(want README.md docs/exports.md docs/zelpoll.md tools/zelsim/README.md include/zelvane.h)
    if(NOT EXISTS ${docdir}/${want})
      message(FATAL_ERROR "not installed: the document ${want}")
    endif()
  endforeach()
  file(GLOB_RECURSE docs ${docdir}/*.md)
  foreach(doc ${docs})
    file(READ ${doc} text)
    get_filename_component(dir ${doc} DIRECTORY)
    # Brackets and semicolons would bend CMake's lists.
    string(REGEX REPLACE "[][;]" "|" text "${text}")
    string(REGEX MATCHALL "\\|\\([^)|]+\\)" links "${text}")
    foreach(link ${links})
      string(REGEX REPLACE "^\\|\\(([^)#]*).*$" "\\1" target "${link}")
      if(target STREQUAL "" OR target MATCHES "^[a-z]+:")
        continue()
      endif()
      if(NOT EXISTS ${dir}/${target})
        message(FATAL_ERROR "${doc}: the link ${target} leads nowhere once installed")
      endif()
    endforeach()
  endforeach()
  # The tools find the library beside them after the move.
  run_checked("zelsim --version" ${PREFIX}/bin/zelsim --version)
  if(WITH_ZELPOLL)
    run_checked("zelpoll --help" ${PREFIX}/bin/zelpoll --help)
  endif()
  message("installed and moved to ${PREFIX}")

elseif(STEP STREQUAL "cmake")
  set(build ${WORK_DIR}/host-cmake)
  file(REMOVE_RECURSE ${build})
  run_checked("configuring examples/host"
    ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/host -B ${build} -G ${GENERATOR}
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${PREFIX})
  file(STRINGS ${build}/CMakeCache.txt found REGEX "^Zelvane_DIR:")
  if(NOT found STREQUAL "Zelvane_DIR:PATH=${PREFIX}/${LIBDIR}/cmake/Zelvane")
    message(FATAL_ERROR "examples/host found another Zelvane: ${found}")
  endif()
  run_checked("building examples/host" ${CMAKE_COMMAND} --build ${build})
  run_host_against_zelsim(${build}/zelvane-host)

elseif(STEP STREQUAL "pkgconfig")
  find_program(PKG_CONFIG NAMES pkg-config pkgconf)
  if(NOT PKG_CONFIG)
    message("SKIPPED: pkg-config not found")
    return()
  endif()
  set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
  run_checked("pkg-config --modversion" ${PKG_CONFIG} --modversion zelvane)
  string(STRIP "${LAST_OUTPUT}" version)
  if(NOT version STREQUAL VERSION)
    message(FATAL_ERROR "zelvane.pc says version ${version}, not ${VERSION}")
  endif()
  run_checked("pkg-config --cflags --libs" ${PKG_CONFIG} --cflags --libs zelvane)
  separate_arguments(flags UNIX_COMMAND "${LAST_OUTPUT}")
  run_checked("pkg-config --variable=libdir" ${PKG_CONFIG} --variable=libdir zelvane)
  string(STRIP "${LAST_OUTPUT}" libdir)
  set(build ${WORK_DIR}/host-pkgconfig)
  file(REMOVE_RECURSE ${build})
  file(MAKE_DIRECTORY ${build})
  run_checked("compiling examples/host with pkg-config flags"
    ${C_COMPILER} -std=c11 -Wall -Wextra -Werror
      ${SOURCE_DIR}/examples/host/main.c ${SOURCE_DIR}/examples/host/net_none.c
      ${flags} -Wl,-rpath,${libdir} -o ${build}/zelvane-host)
  run_host_against_zelsim(${build}/zelvane-host)

else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
