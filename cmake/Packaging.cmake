# What an installation holds beyond the programs and plug-ins (their install rules stand beside
# their targets), and the Debian package of it all: "make package" (cpack -G DEB).
#
#   bin/                      zulkernel, tmexctl, ds2480b-emu, w1-emu
#   lib/zulkernel/plugins/    BusGate.so, SensorNode.so (each with its .keys), libibfs32.so
#   lib/systemd/system/       zulkernel.service
#   share/doc/zulkernel/      README.md, docs/, examples/ (a port configuration, a simulated bus)
# and in the package only (cmake/PackageEtc.cmake):
#   /etc/zulkernel/           tmex-ports.conf, the service's port configuration
#   share/man/man1/           a manual page per program, made from its --help
#   share/doc/zulkernel/      copyright, changelog.Debian.gz
#   share/lintian/overrides/  zulkernel

install(FILES README.md DESTINATION share/doc/zulkernel)
install(DIRECTORY docs/ DESTINATION share/doc/zulkernel FILES_MATCHING PATTERN "*.md")
install(FILES packaging/examples/tmex-ports.conf tmex/demo/demo-bus.txt
    DESTINATION share/doc/zulkernel/examples)
# The unit names the program by the prefix it is installed under, known only at install time
# (cmake --install --prefix, or /usr in the package).
install(CODE "
    set(ZUL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/packaging/zulkernel.service.in\"
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/zulkernel.service\" @ONLY)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/zulkernel.service\")
")

# The maintainer of the package, named in its control file, changelog and copyright.
set(ZUL_MAINTAINER "zulkernel maintainers <maintainers@zulkernel.org>" CACHE STRING
    "Maintainer of the Debian package: name <address>")
# The package's version is the top entry of its changelog: the upstream part must be the
# project's, the rest is the Debian revision.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog.in ZUL_CHANGELOG_TOP LIMIT_COUNT 1)
string(REGEX MATCH "^zulkernel \\(([^-)]+)-([^)]+)\\)" ZUL_CHANGELOG_TOP "${ZUL_CHANGELOG_TOP}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "packaging/changelog.in is at ${CMAKE_MATCH_1}-${CMAKE_MATCH_2}; the project at ${PROJECT_VERSION}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zulkernel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})
set(CPACK_PACKAGE_CONTACT "${ZUL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "home-automation host kernel with 1-Wire temperature sensor plug-ins")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "zulkernel loads the plug-ins TMEX (a 1-Wire bus arbiter) and OneWire (a\n"
    "DS18S20/DS18B20 sensor), keeps their instances, settings and variables in\n"
    "SQLite, publishes them to MQTT and runs with a window or headless as a\n"
    "systemd service.\n"
    "\n"
    "It comes with the driver libibfs32.so (DS2480B serial adapters, the Linux\n"
    "kernel's 1-Wire masters, simulated buses) and the tools tmexctl (lists and\n"
    "reads the devices on a port), ds2480b-emu (a DS2480B adapter emulated on a\n"
    "pseudo-terminal) and w1-emu (the kernel's w1 netlink connector emulated on a\n"
    "unix socket), both over a simulated bus.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Stripped programs and libraries; their debug symbols go to zulkernel-dbgsym (a .ddeb), under
# /usr/lib/debug/.build-id as Debian's debuggers look for them. CPack strips what it splits, so
# it must find the files unstripped.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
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
# What only the package holds is added between CPack's install into its staging folder and the
# packing.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageEtc.cmake)
set(CPACK_ZUL_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_ZUL_MAINTAINER "${ZUL_MAINTAINER}")
include(CPack)

# The installed tree and the package, checked from the build folder. The package is built once,
# into test-package/, by DebianPackageContents; lintian and the install in a root of its own use it.
if(BUILD_TESTING)
    add_test(NAME InstalledTreeRunsOnItsOwn
        COMMAND ${PROJECT_SOURCE_DIR}/packaging/tests/installed-tree.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
    add_test(NAME DebianPackageContents
        COMMAND ${PROJECT_SOURCE_DIR}/packaging/tests/package-contents.sh ${PROJECT_BINARY_DIR}
            ${PROJECT_BINARY_DIR}/test-package)
    add_test(NAME DebianPackageLintian
        COMMAND ${PROJECT_SOURCE_DIR}/packaging/tests/package-lintian.sh ${PROJECT_BINARY_DIR}/test-package)
    add_test(NAME DebianPackageLifecycle
        COMMAND ${PROJECT_SOURCE_DIR}/packaging/tests/package-lifecycle.sh ${PROJECT_BINARY_DIR}/test-package)
    set_tests_properties(DebianPackageContents PROPERTIES FIXTURES_SETUP DebianPackage)
    set_tests_properties(DebianPackageLintian DebianPackageLifecycle PROPERTIES FIXTURES_REQUIRED DebianPackage)
    set_tests_properties(InstalledTreeRunsOnItsOwn DebianPackageContents DebianPackageLintian
        DebianPackageLifecycle PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
