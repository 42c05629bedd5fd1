# What `make install` and the Debian package put on a machine: the program, its desktop
# entry (which also makes it the handler of zorvane:// links) and its icons. The package
# (cpack, `make package`) is what the updater downloads and hands to the system installer.
include(GNUInstallDirs)

set(ZORVANE_APP_ID com.zorvane.app)
set(ZORVANE_ICON_DIR ${CMAKE_SOURCE_DIR}/assets/icons)

install(TARGETS zorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${ZORVANE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ZORVANE_ICON_DIR}/32x32.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps RENAME ${ZORVANE_APP_ID}.png)
install(FILES ${ZORVANE_ICON_DIR}/128x128.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps RENAME ${ZORVANE_APP_ID}.png)
install(FILES ${ZORVANE_ICON_DIR}/128x128@2x.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME ${ZORVANE_APP_ID}.png)
install(FILES ${CMAKE_SOURCE_DIR}/assets/logo.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${ZORVANE_APP_ID}.svg)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zorvane Team")
set(CPACK_PACKAGE_CONTACT "Zorvane Team")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Zorvane Trading Dashboard")
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop trading dashboard: market overview, stocks, crypto, options, macro, research, a trade journal and a community, in one window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Shared libraries are found by dpkg-shlibdeps; xdg-open opens links and update packages;
# tzdata gives the demo market's calendar its New York time zone.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, tzdata")
include(CPack)
