# Install rules and packages.
#
#   cmake --install build/release --prefix ~/.local   # the tool, its manual page and docs
#   cd build/release && cpack -G DEB && cpack -G TGZ  # vantrim_4.1_amd64.deb, vantrim-4.1-Linux.tar.gz
#
# The .tar.gz holds one folder, vantrim-4.1-Linux, with bin/ and share/ in it;
# it goes into a prefix with
#   tar xzf vantrim-4.1-Linux.tar.gz -C ~/.local --strip-components=1
#
# Windows: the cross build (cmake/mingw-w64-x86_64.cmake, configured into
# build/windows) packs a .zip with `cd build/windows && cpack -G ZIP`, giving
# vantrim-4.1-win64.zip: one folder holding vantrim.exe, README.md and LICENSE.
# The executable is linked statically there, so it needs nothing beside it.
#
# The tool writes its log beside the executable, so an installed copy runs only
# where its user may create files in the bin folder; install into a prefix you
# own. The package version is the project version, the one that the banner shows.

# Debian keeps a package's documents under its package name, not the project's.
set(CMAKE_INSTALL_DOCDIR "share/doc/vantrim" CACHE PATH "Documentation (DOCDIR)")
include(GNUInstallDirs)

if(WIN32)
  # A zip unpacked into a folder of the user's: the log then lies beside vantrim.exe.
  set(VANTRIM_INSTALL_BINDIR .)
  set(VANTRIM_INSTALL_DOCDIR .)
else()
  set(VANTRIM_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(VANTRIM_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
endif()

install(TARGETS vantrim RUNTIME DESTINATION ${VANTRIM_INSTALL_BINDIR})
install(FILES README.md LICENSE DESTINATION ${VANTRIM_INSTALL_DOCDIR})

if(NOT WIN32)
  # Manual pages are installed compressed, as Debian and man-db expect them.
  find_program(VANTRIM_GZIP gzip)
  if(VANTRIM_GZIP)
    set(VANTRIM_MANPAGE ${CMAKE_CURRENT_BINARY_DIR}/man1/vantrim.1.gz)
    add_custom_command(
      OUTPUT ${VANTRIM_MANPAGE}
      COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/man/vantrim.1 man1/vantrim.1
      COMMAND ${VANTRIM_GZIP} -9 -n -f man1/vantrim.1
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/man/vantrim.1
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      COMMENT "Compressing the manual page"
      VERBATIM)
    add_custom_target(vantrim_manpage ALL DEPENDS ${VANTRIM_MANPAGE})
  else()
    set(VANTRIM_MANPAGE ${CMAKE_CURRENT_SOURCE_DIR}/man/vantrim.1)
  endif()
  install(FILES ${VANTRIM_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(VANTRIM_PACKAGE_MAINTAINER "Vantrim developers <vantrim-devel@example.org>"
    CACHE STRING "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME vantrim)
set(CPACK_PACKAGE_VENDOR "the Vantrim developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VANTRIM_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "\
Vantrim rewrites every text file that matches a name or mask in a folder,
optionally in all its subfolders: it drops blank lines, drops the lines that
contain a string or keeps only those, trims blanks from the ends of lines and
converts ASCII letter case. Dropped lines are saved to a deleted-lines file
beside each file, and a backup copy can be made first. Every line it writes
ends in CR LF.

The tool keeps its log, VantrimLog.txt, beside the executable, so only root
can run /usr/bin/vantrim: for anyone else it fails at once. Install a copy of
your own into a folder you may write to, for example with
install -D /usr/bin/vantrim ~/.local/bin/vantrim (the log is then
~/.local/bin/VantrimLog.txt); see /usr/share/doc/vantrim/README.md.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES TRUE)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB TGZ)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VANTRIM_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from dpkg-shlibdeps (Debian package dpkg-dev) when it is there.
find_program(VANTRIM_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VANTRIM_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(NOT WIN32)
  message(STATUS "dpkg-shlibdeps not found: the Debian package will name no dependencies")
endif()

include(CPack)
