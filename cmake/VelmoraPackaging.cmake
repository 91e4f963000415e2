# `cpack -G DEB` in the build folder makes velmora_VERSION_ARCH.deb. The library dependencies come from
# dpkg-shlibdeps over the installed programs; the rest are what the desktop files need at run time.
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
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hicolor-icon-theme")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Finds and removes duplicate e-mail messages\n Velmora finds duplicate e-mail messages in a local mail store (Maildir,\n Maildir++ or a tree of .eml files), folder by folder, by the fields you\n choose, and removes the copies for good or moves them to Deleted Items.\n velmora-cli does the same without a window.")
set(CPACK_GENERATOR "DEB")
include(CPack)
