# Installation: the library, its header, the tools, a CMake package
# (find_package(Zelvane) -> Zelvane::zelvane) and a pkg-config file. Included
# at the end of the top-level CMakeLists.txt, once every target exists.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(_zel_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Zelvane)

foreach(_zel_tool zelpoll zelsim)
  if(TARGET ${_zel_tool})
    if(NOT WIN32)
      # Installed beside the library, wherever the prefix is.
      set_target_properties(${_zel_tool} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    endif()
    install(TARGETS ${_zel_tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(EXPORT ZelvaneTargets NAMESPACE Zelvane:: DESTINATION ${_zel_cmake_dir} FILE ZelvaneTargets.cmake
        COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZelvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ZelvaneConfig.cmake
  INSTALL_DESTINATION ${_zel_cmake_dir}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
# 0.x releases may change the interface between minor versions.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZelvaneConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZelvaneConfig.cmake ${PROJECT_BINARY_DIR}/ZelvaneConfigVersion.cmake
        DESTINATION ${_zel_cmake_dir} COMPONENT Development)

# Relocatable: the prefix is found from the .pc file's own folder.
file(RELATIVE_PATH ZELVANE_PC_TO_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
string(REGEX REPLACE "/$" "" ZELVANE_PC_TO_PREFIX "${ZELVANE_PC_TO_PREFIX}")
if(WIN32)
  set(ZELVANE_PC_LIBNAME Zelvane)
else()
  set(ZELVANE_PC_LIBNAME zelvane)
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/zelvane.pc.in ${PROJECT_BINARY_DIR}/zelvane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zelvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT Development)

# The documents keep the source tree's layout, so that their links hold
# where they are installed; the header is there too because they link to it.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/include/zelvane.h DESTINATION ${CMAKE_INSTALL_DOCDIR}/include
        COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/tools/zelsim/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/tools/zelsim
        COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/bindings/python/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/bindings/python
        COMPONENT Development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        COMPONENT Development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
        COMPONENT Development FILES_MATCHING PATTERN "*.md")

# The Windows zip is made from the two cross builds by scripts/package-windows.
if(NOT WIN32 AND EXISTS ${PROJECT_SOURCE_DIR}/scripts/package-windows)
  add_custom_target(package-windows
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/package-windows
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    USES_TERMINAL
    COMMENT "Building Zelvane for Windows i686 and x86_64 and packing the zip")
endif()
