# The Debian package: `cpack -G DEB` in a build configured with
# CMAKE_INSTALL_PREFIX=/usr (scripts/package-check) gives pelorin_VERSION_ARCH.deb
# with everything `cmake --install` puts in place. Its dependencies are found
# by dpkg-shlibdeps from the libraries the programs are linked against (Qt 6,
# zlib, the C++ library); the Qt platform plugins are loaded at run time, so
# they are named.
set(CPACK_PACKAGE_NAME "pelorin")
set(CPACK_PACKAGE_VENDOR "Pelorin")
set(CPACK_PACKAGE_CONTACT "Pelorin developers <support@pelorin.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "recover damaged OST and PST mail files into new PST files")
set(CPACK_PACKAGE_DESCRIPTION
    "Pelorin reads damaged offline folder files (OST) and personal folder files (PST) of the desktop mail "
    "client without trusting their headers or index trees, and writes every folder, message, recipient and "
    "attachment that survives into new, valid PST files. The package holds the desktop program pelorin, the "
    "command-line program pelorin-cli, the recovery engine libveltra and the tools pstdump and pstcheck.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://pelorin.example.org/")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libveltra.so.N comes with the package itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}/engine")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
if(PELORIN_FRONTEND)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
endif()

set(CPACK_GENERATOR "DEB")
include(CPack)
