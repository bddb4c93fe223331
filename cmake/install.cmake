# cmake --install: the library, its two public headers, the configuration set
# laid out as on the device (with the policy table the build makes), and an
# exported target zuvodizuvido::zuvodizuvido with a version file, so that a PC
# host or a vendor build can find_package(zuvodizuvido 1.0).
include(CMakePackageConfigHelpers)
set(GS_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zuvodizuvido)
set(GS_INSTALL_CONFIGDIR ${CMAKE_INSTALL_DATADIR}/zuvodizuvido/config)

install(TARGETS zuvodizuvido EXPORT zuvodizuvidoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/game_sched_interface.h ${CMAKE_SOURCE_DIR}/include/game_sched_backend.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zuvodizuvido)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/config/odm DESTINATION ${GS_INSTALL_CONFIGDIR})
if(TARGET freq_info_bin)
  install(FILES ${GS_FREQ_INFO_BIN} DESTINATION ${GS_INSTALL_CONFIGDIR}/odm/etc/xml)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/config/sm8350/odm DESTINATION ${GS_INSTALL_CONFIGDIR}/sm8350)
  install(FILES ${GS_SM8350_FREQ_INFO_BIN} DESTINATION ${GS_INSTALL_CONFIGDIR}/sm8350/odm/etc/xml)
endif()

install(EXPORT zuvodizuvidoTargets NAMESPACE zuvodizuvido:: DESTINATION ${GS_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/zuvodizuvidoConfig.cmake.in
  ${CMAKE_BINARY_DIR}/zuvodizuvidoConfig.cmake
  INSTALL_DESTINATION ${GS_INSTALL_CMAKEDIR}
  PATH_VARS GS_INSTALL_CONFIGDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zuvodizuvidoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zuvodizuvidoConfig.cmake ${CMAKE_BINARY_DIR}/zuvodizuvidoConfigVersion.cmake
  DESTINATION ${GS_INSTALL_CMAKEDIR})
