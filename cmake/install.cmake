# The Linux form of the application bundle: `cmake --install` puts the program
# (with its web process extension, see host.cmake), its desktop entry, its
# icons in the hicolor theme and the udev rule for the board's adapter in
# place; CPack makes the same into a Debian package (`make package`). Name, identity and icons come from the application
# configuration, which host.cmake has read into MORVEX_CONFIG_TEXT.
include(GNUInstallDirs)

string(JSON MORVEX_PRODUCT_NAME GET "${MORVEX_CONFIG_TEXT}" productName)
string(JSON MORVEX_IDENTIFIER GET "${MORVEX_CONFIG_TEXT}" identifier)
string(JSON MORVEX_VERSION GET "${MORVEX_CONFIG_TEXT}" version)
string(JSON MORVEX_PACKAGE_NAME GET "${MORVEX_CONFIG_TEXT}" package name)
string(JSON MORVEX_DESCRIPTION GET "${MORVEX_CONFIG_TEXT}" package description)
string(JSON MORVEX_AUTHOR GET "${MORVEX_CONFIG_TEXT}" package authors 0)
set(MORVEX_PROGRAM morvex-config)
set(MORVEX_PACKAGING ${CMAKE_SOURCE_DIR}/packaging/linux)

install(TARGETS ${MORVEX_PROGRAM} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

configure_file(${MORVEX_PACKAGING}/application.desktop.in ${MORVEX_GENERATED}/${MORVEX_IDENTIFIER}.desktop @ONLY)
install(FILES ${MORVEX_GENERATED}/${MORVEX_IDENTIFIER}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The configuration's PNG icons are named by their size ("32x32.png",
# "128x128@2x.png" for double density), which names their hicolor folder
# ("32x32", "128x128@2").
string(JSON MORVEX_ICON_COUNT LENGTH "${MORVEX_CONFIG_TEXT}" bundle icon)
math(EXPR MORVEX_ICON_LAST "${MORVEX_ICON_COUNT} - 1")
foreach(index RANGE ${MORVEX_ICON_LAST})
  string(JSON icon GET "${MORVEX_CONFIG_TEXT}" bundle icon ${index})
  if(icon MATCHES "([0-9]+x[0-9]+)(@([0-9]+)x)?\\.png$")
    set(size ${CMAKE_MATCH_1})
    if(CMAKE_MATCH_3)
      string(APPEND size "@${CMAKE_MATCH_3}")
    endif()
    install(FILES ${CMAKE_SOURCE_DIR}/${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
            RENAME ${MORVEX_IDENTIFIER}.png)
  endif()
endforeach()

# udev reads its rules below /usr/lib (the package's prefix is /usr).
install(FILES ${MORVEX_PACKAGING}/70-morvex-config.rules DESTINATION lib/udev/rules.d)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${MORVEX_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${MORVEX_VERSION})
set(CPACK_PACKAGE_VENDOR ${MORVEX_AUTHOR})
set(CPACK_PACKAGE_CONTACT ${MORVEX_AUTHOR})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${MORVEX_DESCRIPTION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The libraries the program links (GTK, WebKitGTK, libudev, Brotli) as
# dpkg-shlibdeps finds them; the page's Korean text needs a Korean font.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-nanum")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${MORVEX_PACKAGING}/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The install and the package hold what a desktop and udev look for.
if(BUILD_TESTING)
  add_test(NAME linux_bundle
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/host/linux_bundle_test.sh ${CMAKE_BINARY_DIR} ${MORVEX_IDENTIFIER})
endif()
