# One place for the options every target of the project gets.
option(ZUL_WERROR "Treat compiler warnings as errors" ON)
set(ZUL_SANITIZE "" CACHE STRING "Sanitizers to build with: address, undefined, thread (comma-separated)")

# The hardening the distribution builds its packages with (dpkg-buildflags: fortified functions,
# stack protector, format checks, read-only relocations bound at start; GCC on Debian makes PIE
# by itself), for every target of an optimised GCC build. Not with the sanitizers, and not at -O0,
# where the fortified functions warn that they need optimisation. Run in the source folder,
# whose path the flags map to "." in the debug information.
find_program(ZUL_DPKG_BUILDFLAGS dpkg-buildflags)
if(ZUL_DPKG_BUILDFLAGS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT ZUL_SANITIZE
   AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${ZUL_DPKG_BUILDFLAGS} --get ${kind}
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
        separate_arguments(flags UNIX_COMMAND "${flags}")
        if(kind STREQUAL "LDFLAGS")
            add_link_options(${flags})
        else()
            add_compile_options(${flags})
        endif()
    endforeach()
endif()

function(zul_target_options target)
    target_compile_features(${target} PUBLIC cxx_std_20)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(ZUL_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    if(ZUL_SANITIZE)
        # Undefined behaviour stops the program, so that a test or a fuzzer sees it as a failure.
        target_compile_options(${target} PRIVATE -fsanitize=${ZUL_SANITIZE} -fno-omit-frame-pointer
            -fno-sanitize-recover=undefined)
        target_link_options(${target} PRIVATE -fsanitize=${ZUL_SANITIZE})
    endif()
endfunction()

# A library of the project: STATIC (the default), SHARED or INTERFACE, with its sources, the
# folder of its headers and the project's options. Qt's code generators run only where asked
# (QT: the library has forms or Q_OBJECT classes).
function(zul_library target)
    cmake_parse_arguments(ARG "STATIC;SHARED;INTERFACE;QT;HIDDEN" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
    if(ARG_SHARED)
        add_library(${target} SHARED ${ARG_SOURCES})
    else()
        add_library(${target} STATIC ${ARG_SOURCES})
    endif()
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
    if(NOT ARG_QT)
        set_target_properties(${target} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    endif()
    if(ARG_HIDDEN)
        # Compiled into a plug-in or the driver: nothing of it is exported from there.
        set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    endif()
    zul_target_options(${target})
endfunction()

# A plug-in library: no "lib" prefix, nothing exported but ZULModuleInfo.
function(zul_plugin target)
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        LIBRARY_OUTPUT_DIRECTORY ${ZUL_PLUGIN_DIR})
    target_link_options(${target} PRIVATE
        -Wl,--version-script=${PROJECT_SOURCE_DIR}/framework/plugin.map -Wl,--no-undefined)
    zul_target_options(${target})
endfunction()

# A GoogleTest executable registered with CTest. Every test program gets the build's
# environment from TestEnvironment.cpp (offscreen Qt platform, the plug-in, program and source
# folders), and every test a time-out, since an unanswered modal dialog would block for ever.
include(GoogleTest)
function(zul_test target)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${target} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/TestEnvironment.cpp)
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
    target_compile_definitions(${target} PRIVATE
        ZUL_TEST_PLUGIN_DIR="${ZUL_PLUGIN_DIR}"
        ZUL_TEST_BIN_DIR="${ZUL_BIN_DIR}"
        ZUL_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    zul_target_options(${target})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    gtest_discover_tests(${target}
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()
