# Install rules and packages.
#
#   cmake --install build/release --prefix ~/.local   # the tool, its manual page and docs
#
# The packages are made from a build of their own, whose program keeps every
# user's log in that user's own folder (root's in /var/log/vantrim) instead of
# beside itself:
#
#   cmake -S . -B build/package -DVANTRIM_PACKAGE_BUILD=ON -DVANTRIM_BUILD_TESTS=OFF
#   cmake --build build/package
#   cd build/package && cpack -G DEB && cpack -G TGZ  # vantrim_4.1_amd64.deb, vantrim-4.1-Linux.tar.gz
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
# The package version is the project version, the one that the banner and
# --version show; packaging/changelog must begin with an entry for it.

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
# The porting notes are the developer's, as ARCHITECTURE.md is: not installed.
install(DIRECTORY docs/ DESTINATION ${VANTRIM_INSTALL_DOCDIR}/docs FILES_MATCHING PATTERN "*.md"
        PATTERN "porting.md" EXCLUDE)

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

  # The Debian changelog and copyright, which Debian wants beside the other
  # documents; the changelog's latest entry is the project version.
  file(STRINGS packaging/changelog VANTRIM_CHANGELOG_TOP LIMIT_COUNT 1)
  if(NOT VANTRIM_CHANGELOG_TOP MATCHES "^vantrim \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog begins with '${VANTRIM_CHANGELOG_TOP}', "
                        "not with an entry for version ${PROJECT_VERSION}")
  endif()
  if(VANTRIM_GZIP)
    set(VANTRIM_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
    add_custom_command(
      OUTPUT ${VANTRIM_CHANGELOG}
      COMMAND ${VANTRIM_GZIP} -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog > changelog.gz
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      COMMENT "Compressing the changelog")
    add_custom_target(vantrim_changelog ALL DEPENDS ${VANTRIM_CHANGELOG})
    install(FILES ${VANTRIM_CHANGELOG} DESTINATION ${VANTRIM_INSTALL_DOCDIR})
  endif()
  # The licence in Debian's machine-readable form: its text after the short
  # name, each line indented by a blank, an empty line written as " .".
  file(READ LICENSE VANTRIM_LICENSE)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" VANTRIM_COPYRIGHT_LINE "${VANTRIM_LICENSE}")
  set(VANTRIM_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")
  string(FIND "${VANTRIM_LICENSE}" "Permission is hereby granted" VANTRIM_GRANT_AT)
  if(VANTRIM_COPYRIGHT_HOLDER STREQUAL "" OR VANTRIM_GRANT_AT LESS 0)
    message(FATAL_ERROR "LICENSE holds no copyright line or no MIT grant for the Debian copyright file")
  endif()
  string(SUBSTRING "${VANTRIM_LICENSE}" ${VANTRIM_GRANT_AT} -1 VANTRIM_GRANT)
  string(STRIP "${VANTRIM_GRANT}" VANTRIM_GRANT)
  string(REPLACE "\n\n" "\n.\n" VANTRIM_GRANT "${VANTRIM_GRANT}")
  string(REPLACE "\n" "\n " VANTRIM_GRANT "${VANTRIM_GRANT}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/copyright
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: Vantrim\n\n"
       "Files: *\n"
       "Copyright: ${VANTRIM_COPYRIGHT_HOLDER}\n"
       "License: Expat\n ${VANTRIM_GRANT}\n")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${VANTRIM_INSTALL_DOCDIR})

  # Root's log folder, owned by the .deb alone: no other installation writes
  # outside its prefix.
  install(DIRECTORY DESTINATION /var/log/vantrim COMPONENT system_log EXCLUDE_FROM_ALL)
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

Every run is logged: root's runs in /var/log/vantrim/VantrimLog.txt, any other
user's in ~/.local/state/vantrim/VantrimLog.txt ($XDG_STATE_HOME/vantrim when
that is set). See /usr/share/doc/vantrim/README.md.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES TRUE)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB TGZ)
endif()

# The .deb holds root's log folder as well, and its postrm removes what the
# program wrote there when the package is purged.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/CPackProjectConfig.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "\
set(VANTRIM_PACKAGE_BUILD ${VANTRIM_PACKAGE_BUILD})
if(NOT CPACK_GENERATOR STREQUAL \"ZIP\" AND NOT VANTRIM_PACKAGE_BUILD)
  message(FATAL_ERROR \"the packages are made from a build configured with -DVANTRIM_PACKAGE_BUILD=ON \"
                      \"-DVANTRIM_BUILD_TESTS=OFF, whose program keeps each user's log in their own folder\")
endif()
if(CPACK_GENERATOR STREQUAL \"DEB\")
  set(CPACK_INSTALL_CMAKE_PROJECTS \"${CMAKE_BINARY_DIR};Vantrim;ALL;/\"
                                   \"${CMAKE_BINARY_DIR};Vantrim;system_log;/\")
endif()
")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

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
