# The Windows installer, kavrivpn-setup-<version>.exe in the build folder,
# made with Debian's makensis from packaging/windows/kavrivpn.nsi (target
# windows_installer, part of every build of the Windows client). The core
# can't be built here: KAVRIVPN_WINDOWS_CORE_DIR names a folder holding a
# real one (xray.exe, geoip.dat, geosite.dat); without it the installer
# carries the demo's stand-in core and says so.
set(KAVRIVPN_WINDOWS_CORE_DIR "" CACHE PATH
  "A folder holding the real Xray core for the installer (xray.exe, geoip.dat, geosite.dat); empty: the demo's stand-in")

set(KAVRI_INSTALLER "${CMAKE_BINARY_DIR}/kavrivpn-setup-${PROJECT_VERSION}.exe")
set(KAVRI_INSTALLER_FILES "${CMAKE_BINARY_DIR}/installer-files")
set(KAVRI_INSTALLER_SCRIPT "${PROJECT_SOURCE_DIR}/packaging/windows/kavrivpn.nsi")

find_program(KAVRI_MAKENSIS makensis)
if(CMAKE_STRIP)
  set(KAVRI_WINDOWS_STRIP "${CMAKE_STRIP}")
else()
  find_program(KAVRI_WINDOWS_STRIP x86_64-w64-mingw32-strip)
endif()
if(NOT KAVRI_MAKENSIS OR NOT KAVRI_WINDOWS_STRIP)
  message(WARNING "makensis (Debian's nsis) or the mingw strip is missing: no installer is made. "
                  "Run scripts/install-deps.sh.")
  return()
endif()

if(KAVRIVPN_WINDOWS_CORE_DIR)
  foreach(name IN ITEMS xray.exe geoip.dat geosite.dat)
    if(NOT EXISTS "${KAVRIVPN_WINDOWS_CORE_DIR}/${name}")
      message(FATAL_ERROR "KAVRIVPN_WINDOWS_CORE_DIR (${KAVRIVPN_WINDOWS_CORE_DIR}) holds no ${name}")
    endif()
  endforeach()
  set(core_source "${KAVRIVPN_WINDOWS_CORE_DIR}")
  set(real_core ON)
  set(core_define)
  set(core_inputs "${KAVRIVPN_WINDOWS_CORE_DIR}/xray.exe" "${KAVRIVPN_WINDOWS_CORE_DIR}/geoip.dat"
                  "${KAVRIVPN_WINDOWS_CORE_DIR}/geosite.dat")
else()
  set(core_source "${KAVRIVPN_CORE_DIR}")
  set(real_core OFF)
  set(core_define -DDEMO_CORE=1)
  set(core_inputs devcore)
endif()

add_custom_command(OUTPUT "${KAVRI_INSTALLER}"
  COMMAND ${CMAKE_COMMAND} -DSTAGE=${KAVRIVPN_STAGE_DIR} -DCORE=${core_source} -DREAL_CORE=${real_core}
          -DOUT=${KAVRI_INSTALLER_FILES} -DSTRIP=${KAVRI_WINDOWS_STRIP}
          -P ${PROJECT_SOURCE_DIR}/packaging/windows/lay_out.cmake
  COMMAND ${KAVRI_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DSTAGE=${KAVRI_INSTALLER_FILES}/app/client
          -DCORE=${KAVRI_INSTALLER_FILES}/core/win ${core_define} -DOUTFILE=${KAVRI_INSTALLER} ${KAVRI_INSTALLER_SCRIPT}
  DEPENDS kavrivpn kavrivpn-guard kavrivpn-proxy-off kavri_http_module ${core_inputs}
          ${KAVRI_INSTALLER_SCRIPT} ${PROJECT_SOURCE_DIR}/packaging/windows/lay_out.cmake
  COMMENT "Making ${KAVRI_INSTALLER}"
  VERBATIM)
add_custom_target(windows_installer ALL DEPENDS "${KAVRI_INSTALLER}")
