# What an installation holds beyond the programs and plug-ins (their install rules stand beside
# their targets), and the Debian package of it all: "make package" (cpack -G DEB).
#
#   bin/                      zulkernel, tmexctl, ds2480b-emu, w1-emu
#   lib/zulkernel/plugins/    BusGate.so, SensorNode.so (with SensorNode.keys), libibfs32.so
#   lib/systemd/system/       zulkernel.service
#   share/doc/zulkernel/      README.md and docs/
#   /etc/zulkernel/           tmex-ports.conf, the service's port configuration (package only)

install(FILES README.md DESTINATION share/doc/zulkernel)
install(DIRECTORY docs/ DESTINATION share/doc/zulkernel FILES_MATCHING PATTERN "*.md")

# The unit names the program by the prefix it is installed under, known only at install time
# (cmake --install --prefix, or /usr in the package).
install(CODE "
    set(ZUL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/packaging/zulkernel.service.in\"
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/zulkernel.service\" @ONLY)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/zulkernel.service\")
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zulkernel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "zulkernel maintainers <zulkernel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "home-automation host kernel with 1-Wire temperature sensor plug-ins")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "zulkernel loads the plug-ins TMEX (a 1-Wire bus arbiter) and OneWire (a DS18S20/DS18B20 sensor), "
    "keeps their instances, settings and variables in SQLite and runs with a window or headless as a "
    "systemd service. With the driver libibfs32.so (DS2480B serial adapters, simulated buses) and "
    "the tools tmexctl and ds2480b-emu.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps is told where the private driver library lies, so that tmexctl's need of it
# is met inside the package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${ZUL_PLUGIN_DIR})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst
    ${PROJECT_SOURCE_DIR}/packaging/prerm
    ${PROJECT_SOURCE_DIR}/packaging/postrm
    ${PROJECT_SOURCE_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Only the package holds the service's configuration folder.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageEtc.cmake)
set(CPACK_ZUL_SOURCE_DIR ${PROJECT_SOURCE_DIR})
include(CPack)

# The installed tree and the package, checked from the build folder.
if(BUILD_TESTING)
    add_test(NAME InstalledTreeRunsOnItsOwn
        COMMAND ${PROJECT_SOURCE_DIR}/packaging/tests/installed-tree.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
    add_test(NAME DebianPackageContents
        COMMAND ${PROJECT_SOURCE_DIR}/packaging/tests/package-contents.sh ${PROJECT_BINARY_DIR})
    set_tests_properties(InstalledTreeRunsOnItsOwn DebianPackageContents PROPERTIES TIMEOUT 300)
    set_tests_properties(DebianPackageContents PROPERTIES SKIP_RETURN_CODE 77)
endif()
