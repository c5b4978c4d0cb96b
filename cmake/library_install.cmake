# What `cmake --install` puts in place of the library, in two components that
# cpack makes Debian's two packages of a library from: `library`, the shared
# library under its soname; `development`, the headers, the link to the shared
# library, the static one, the pkg-config file, the CMake package config and
# the section 3 manual page. On Windows: the DLL beside the programs, its
# import library and the static one in lib/, the headers in include/, the
# page as text.
#
# Where the system has a multiarch directory, the library goes there, as Debian's do, so
# that its pkg-config file also serves cross-compiling.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(VADERO_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(VADERO_LIBDIR ${CMAKE_INSTALL_LIBDIR})
endif()
set(VADERO_CMAKE_DIR ${VADERO_LIBDIR}/cmake/vadero)

if(WIN32)
  install(TARGETS vadero_shared
          RUNTIME DESTINATION . COMPONENT library
          ARCHIVE DESTINATION lib COMPONENT development)
  install(TARGETS vadero_static ARCHIVE DESTINATION lib COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/include/vadero/vadero.h DESTINATION include/vadero
          COMPONENT development)
  # The manual page as text, beside the programs' own.
  vadero_windows_text(${PROJECT_SOURCE_DIR}/man/libvadero.3 libvadero.txt RENDER)
  add_custom_target(library_text ALL DEPENDS ${PROJECT_BINARY_DIR}/text/libvadero.txt)
  install(FILES ${PROJECT_BINARY_DIR}/text/libvadero.txt DESTINATION . COMPONENT development)
  return()
endif()

install(TARGETS vadero_shared EXPORT vaderoTargets
        LIBRARY DESTINATION ${VADERO_LIBDIR} COMPONENT library
                NAMELINK_COMPONENT development)
install(TARGETS vadero_static EXPORT vaderoTargets
        ARCHIVE DESTINATION ${VADERO_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/vadero/vadero.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vadero COMPONENT development)

# find_package(vadero): vadero::vadero is the shared library, vadero::vadero_static the
# static one, which brings zlib and the thread library.
include(CMakePackageConfigHelpers)
install(EXPORT vaderoTargets NAMESPACE vadero:: DESTINATION ${VADERO_CMAKE_DIR}
        COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/vaderoConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/vaderoConfig.cmake
                              INSTALL_DESTINATION ${VADERO_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vaderoConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vaderoConfig.cmake
              ${PROJECT_BINARY_DIR}/vaderoConfigVersion.cmake
        DESTINATION ${VADERO_CMAKE_DIR} COMPONENT development)

# The pkg-config file finds the prefix from where it lies, so that the same file serves
# any prefix the tree is installed or packed under.
set(VADERO_PKGCONFIG_DIR ${VADERO_LIBDIR}/pkgconfig)
file(RELATIVE_PATH VADERO_PKGCONFIG_PREFIX /root/${VADERO_PKGCONFIG_DIR} /root)
string(REGEX REPLACE "/$" "" VADERO_PKGCONFIG_PREFIX "${VADERO_PKGCONFIG_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/vadero.pc.in ${PROJECT_BINARY_DIR}/vadero.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vadero.pc DESTINATION ${VADERO_PKGCONFIG_DIR}
        COMPONENT development)

vadero_gzipped(${PROJECT_SOURCE_DIR}/man/libvadero.3 ${PROJECT_BINARY_DIR}/man/libvadero.3)
add_custom_target(library_page ALL DEPENDS ${PROJECT_BINARY_DIR}/man/libvadero.3.gz)
install(FILES ${PROJECT_BINARY_DIR}/man/libvadero.3.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3
        COMPONENT development)

# Each package carries the copyright file and the changelog in its own directory.
foreach(package_component IN ITEMS libvadero${VADERO_LIBRARY_SOVERSION}:library
                                   libvadero-dev:development)
  string(REPLACE ":" ";" package_component ${package_component})
  list(GET package_component 0 package)
  list(GET package_component 1 component)
  install(FILES ${PROJECT_BINARY_DIR}/doc/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()
