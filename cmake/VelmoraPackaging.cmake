# `cpack -G DEB` in the build folder makes velmora_VERSION_ARCH.deb. The library dependencies come from
# dpkg-shlibdeps over the installed programs, except those of the libraries opened on first use, which it cannot
# see; the rest are what the desktop files need at run time.

# velmora_debian_dependency(VAR library soname)
# Sets VAR to the dependency on the installed package that holds `soname` beside `library`, as the package's
# shlibs file gives it (such as "libdw1 (>= 0.138)"), or to the package's bare name when it gives none; empty,
# with a warning, when no package holds it (a library built by hand).
function(velmora_debian_dependency var library soname)
    get_filename_component(folder "${library}" DIRECTORY)
    execute_process(COMMAND dpkg-query -S "${folder}/${soname}" RESULT_VARIABLE result OUTPUT_VARIABLE owner
                    ERROR_QUIET)
    if(NOT result EQUAL 0 OR NOT owner MATCHES "^([^:,]+)(:[^:,]+)?: ")
        message(WARNING "No installed package holds ${folder}/${soname}: the Debian package will not depend on it")
        set(${var} "" PARENT_SCOPE)
        return()
    endif()
    set(package "${CMAKE_MATCH_1}")
    execute_process(COMMAND dpkg-query --control-show "${CMAKE_MATCH_1}${CMAKE_MATCH_2}" shlibs
                    OUTPUT_VARIABLE shlibs ERROR_QUIET)
    set(dependency "${package}")
    # A shlibs line: library name, SONAME version, dependency.
    if(soname MATCHES "^(.+)\\.so\\.(.+)$")
        string(REGEX MATCH "(^|\n)${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ([^\n]+)" line "${shlibs}")
        if(line)
            set(dependency "${CMAKE_MATCH_2}")
        endif()
    endif()
    set(${var} "${dependency}" PARENT_SCOPE)
endfunction()

set(CPACK_PACKAGE_NAME "velmora")
set(CPACK_PACKAGE_VENDOR "Kestrun")
set(CPACK_PACKAGE_CONTACT "${VELMORA_SUPPORT_MAILBOX}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${VELMORA_HOMEPAGE_URL}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "mail")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt finds its window system plugin at run time, which dpkg-shlibdeps cannot see; xdg-email hands over error
# reports and xdg-open the manual.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, xdg-utils")
find_program(DPKG_QUERY dpkg-query)
if(DPKG_QUERY)
    foreach(library LIBETPAN LIBDW)
        velmora_debian_dependency(dependency ${${library}_LIBRARY} ${${library}_SONAME})
        if(dependency)
            string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${dependency}")
        endif()
    endforeach()
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hicolor-icon-theme")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Finds and removes duplicate e-mail messages\n Velmora finds duplicate e-mail messages in a local mail store (Maildir,\n Maildir++ or a tree of .eml files), folder by folder, by the fields you\n choose, and removes the copies for good or moves them to Deleted Items.\n velmora-cli does the same without a window.")
set(CPACK_GENERATOR "DEB")
include(CPack)
