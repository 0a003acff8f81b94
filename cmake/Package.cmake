# The Linux package: `cpack` in a build tree makes two Debian packages,
#   kavrivpn            the client, its modules and helpers, its pictures and
#                       Qt's Russian texts under /opt/kavrivpn/app/client, the
#                       empty folder for the core (/opt/kavrivpn/core/linux),
#                       the command /usr/bin/kavrivpn, the menu entry, the
#                       icons and the AppStream metainfo;
#   kavrivpn-demo-core  the stand-in core (tools/devcore) as
#                       /opt/kavrivpn/core/linux/xray, for a demo only.
# Their dependencies are Debian's, found by dpkg-shlibdeps.

set(KAVRIVPN_PACKAGE_ID "ru.kavrivpn.Client")
set(client_dir "opt/kavrivpn/app/client")
set(core_dir "opt/kavrivpn/core/linux")

install(TARGETS kavrivpn kavrivpn-guard kavrivpn-proxy-off RUNTIME DESTINATION ${client_dir} COMPONENT client)
install(TARGETS kavri_http_module kavri_token_module kavri_desktop_module
  LIBRARY DESTINATION ${client_dir} COMPONENT client)
install(FILES
    # Written by src/kavrivpn/CMakeLists.txt.
    "${CMAKE_BINARY_DIR}/src/kavrivpn/version.txt"
    ${PROJECT_SOURCE_DIR}/resources/logo.png
    ${PROJECT_SOURCE_DIR}/resources/logo@2x.png
    ${PROJECT_SOURCE_DIR}/resources/power.png
    ${PROJECT_SOURCE_DIR}/resources/power@2x.png
    "${KAVRIVPN_QT_TRANSLATION}"
  DESTINATION ${client_dir} COMPONENT client)
# Where the client looks for the real core (the demo package puts its
# stand-in there).
install(DIRECTORY DESTINATION ${core_dir} COMPONENT client)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/kavrivpn DESTINATION usr/bin COMPONENT client)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/${KAVRIVPN_PACKAGE_ID}.desktop
  DESTINATION usr/share/applications COMPONENT client)
configure_file(${PROJECT_SOURCE_DIR}/packaging/${KAVRIVPN_PACKAGE_ID}.metainfo.xml
  ${CMAKE_BINARY_DIR}/packaging/${KAVRIVPN_PACKAGE_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${KAVRIVPN_PACKAGE_ID}.metainfo.xml
  DESTINATION usr/share/metainfo COMPONENT client)
foreach(size IN ITEMS 48 64)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/kavrivpn-${size}.png
    DESTINATION usr/share/icons/hicolor/${size}x${size}/apps RENAME kavrivpn.png COMPONENT client)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/resources/logo.png
  DESTINATION usr/share/icons/hicolor/128x128/apps RENAME kavrivpn.png COMPONENT client)
install(FILES ${PROJECT_SOURCE_DIR}/resources/logo@2x.png
  DESTINATION usr/share/icons/hicolor/256x256/apps RENAME kavrivpn.png COMPONENT client)
install(FILES ${PROJECT_SOURCE_DIR}/resources/logo.svg
  DESTINATION usr/share/icons/hicolor/scalable/apps RENAME kavrivpn.svg COMPONENT client)

install(PROGRAMS $<TARGET_FILE:devcore> DESTINATION ${core_dir} RENAME xray COMPONENT demo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_PACKAGE_NAME kavrivpn)
set(CPACK_PACKAGE_VENDOR "KAVRI VPN")
set(CPACK_PACKAGE_CONTACT "KAVRI VPN <support@kavrivpn.local>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL client demo)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME kavrivpn)
set(CPACK_COMPONENT_CLIENT_DESCRIPTION "Desktop client of the KAVRI VPN subscription service
 Sign in, pick a server and connect with one button: the client runs the Xray
 core with the service's VLESS+REALITY configuration and points the desktop's
 proxy setting (GNOME) at it. The Xray core itself is not included: put it in
 /opt/kavrivpn/core/linux/ (xray, geoip.dat, geosite.dat).")
set(CPACK_DEBIAN_CLIENT_PACKAGE_SHLIBDEPS ON)
# Read at run time rather than linked: the proxy setting's schema, the
# interface font, and the menu's icon theme.
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "gsettings-desktop-schemas, fonts-crosextra-carlito, hicolor-icon-theme")
set(CPACK_DEBIAN_CLIENT_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_CLIENT_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_DEBIAN_DEMO_PACKAGE_NAME kavrivpn-demo-core)
set(CPACK_COMPONENT_DEMO_DESCRIPTION "Stand-in Xray core for trying KAVRI VPN without a real one
 Speaks the core's command line and configuration and works as an HTTP proxy
 to loopback addresses only: for a demo against a local stand-in service, not
 for a real connection. Installs as /opt/kavrivpn/core/linux/xray.")
set(CPACK_DEBIAN_DEMO_PACKAGE_DEPENDS "kavrivpn (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEMO_PACKAGE_SHLIBDEPS ON)

include(CPack)
