# Run by CPack between its install into the staging folder and the packing: adds what only the
# package holds. CPack sets DESTDIR to the staging folder, which file(INSTALL) puts before the
# absolute destination.
set(source ${CPACK_ZUL_SOURCE_DIR})
set(usr "$ENV{DESTDIR}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${usr}/share/doc/zulkernel")
set(ZUL_MAINTAINER "${CPACK_ZUL_MAINTAINER}")
set(work "${CPACK_TOPLEVEL_DIRECTORY}/zul-package")
file(MAKE_DIRECTORY "${work}")

# The service's configuration folder, which an install into a prefix has no place for.
file(INSTALL ${source}/packaging/tmex-ports.conf DESTINATION /etc/zulkernel)

# Compressed as Debian wants it: the most, and no name or time stamp in the header.
function(zul_gzip from to)
    execute_process(COMMAND gzip -9nc "${from}" OUTPUT_FILE "${to}" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "gzip ${from}: ${failed}")
    endif()
endfunction()

configure_file(${source}/packaging/copyright.in "${doc}/copyright" @ONLY)
configure_file(${source}/packaging/changelog.in "${work}/changelog.Debian" @ONLY)
zul_gzip("${work}/changelog.Debian" "${doc}/changelog.Debian.gz")
file(INSTALL ${source}/packaging/lintian-overrides
    DESTINATION ${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides
    RENAME zulkernel)

# The compiler's notes are of no use in the installed binaries.
file(GLOB binaries "${usr}/bin/*" "${usr}/lib/zulkernel/plugins/*.so")
foreach(binary IN LISTS binaries)
    execute_process(COMMAND objcopy --remove-section=.comment --remove-section=.note "${binary}"
        RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "objcopy ${binary}: ${failed}")
    endif()
endforeach()

# A manual page per program, made from its --help by help2man.
set(pages
    "zulkernel|home-automation host kernel with the 1-Wire plug-ins"
    "tmexctl|list and read the 1-Wire devices on a port"
    "ds2480b-emu|emulated DS2480B serial 1-Wire adapter over a simulated bus"
    "w1-emu|emulated Linux kernel w1 netlink connector over a simulated bus")
file(GLOB programs RELATIVE "${usr}/bin" "${usr}/bin/*")
file(MAKE_DIRECTORY "${usr}/share/man/man1")
foreach(page IN LISTS pages)
    string(REPLACE "|" ";" page "${page}")
    list(GET page 0 program)
    list(GET page 1 summary)
    list(REMOVE_ITEM programs ${program})
    execute_process(
        COMMAND help2man --no-info --section=1
            --version-string=${CPACK_PACKAGE_VERSION} --name=${summary}
            --output=${work}/${program}.1 ${usr}/bin/${program}
        RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "help2man ${program}: ${failed}")
    endif()
    zul_gzip("${work}/${program}.1" "${usr}/share/man/man1/${program}.1.gz")
endforeach()
if(programs)
    message(FATAL_ERROR "no manual page for ${programs}: add it to cmake/PackageEtc.cmake")
endif()
