# What an installation holds besides the binary, and the Debian package made from it, each from
# a tree configured with -DPELMORA_USER_FOLDERS=ON (README.md, "Installing"):
#   cmake --install build/install --prefix ~/.local  # bin/pelmora, share/man/man1/pelmora.1.gz, ...
#   cd build/package && cpack -G DEB                 # pelmora_<version>_<arch>.deb, for /usr
# cpack installs into a staging folder and writes the tree's install_manifest.txt anew with the
# package's /usr paths, so the package is made in a tree of its own.
# An installed program keeps each user's "VexaInfo.cfg" and database in the user's own folders
# (~/.config/pelmora/, ~/.local/share/pelmora/), so only a build configured with
# -DPELMORA_USER_FOLDERS=ON may be installed (CMakeLists.txt refuses the others before any file
# is installed). The example configuration goes with the documents.

include(GNUInstallDirs)

set(PELMORA_DOC_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/docs)
set(PELMORA_DOC_BUILD ${CMAKE_CURRENT_BINARY_DIR}/docs)
# Debian's place, whatever the project's name in CMake: share/doc/<package>.
set(PELMORA_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/pelmora)

# The manual page and the change log are installed gzipped, as Debian wants them; -n keeps the
# name and time stamp out of the archive, so two builds give the same bytes. Without gzip they
# are installed as they are (man reads both).
find_program(PELMORA_GZIP gzip)
set(PELMORA_GZIPPED)
function(pelmora_doc_file source installed_name destination)
  if(PELMORA_GZIP)
    set(copy ${PELMORA_DOC_BUILD}/${installed_name})
    add_custom_command(
      OUTPUT ${copy}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PELMORA_DOC_BUILD}
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
      COMMAND ${PELMORA_GZIP} -9nf ${copy}
      DEPENDS ${source}
      COMMENT "Compressing ${installed_name}"
      VERBATIM)
    set(PELMORA_GZIPPED ${PELMORA_GZIPPED} ${copy}.gz PARENT_SCOPE)
    install(FILES ${copy}.gz DESTINATION ${destination})
  else()
    install(FILES ${source} DESTINATION ${destination} RENAME ${installed_name})
  endif()
endfunction()

# The manual page names the documents' folder of the installation it belongs to, so it is
# written at install time, when the prefix is known (cmake --install --prefix ~/.local gives a
# page that names ~/.local/share/doc/pelmora; the package's, /usr/share/doc/pelmora).
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/install_manual.cmake.in
               ${PELMORA_DOC_BUILD}/install_manual.cmake @ONLY)
install(SCRIPT ${PELMORA_DOC_BUILD}/install_manual.cmake)

pelmora_doc_file(${PELMORA_DOC_SOURCE}/changelog changelog ${PELMORA_DOC_DIR})
if(PELMORA_GZIPPED)
  add_custom_target(pelmora_docs ALL DEPENDS ${PELMORA_GZIPPED})
endif()
install(FILES ${PELMORA_DOC_SOURCE}/copyright ${CMAKE_CURRENT_SOURCE_DIR}/README.md
        DESTINATION ${PELMORA_DOC_DIR})
install(FILES ${PELMORA_DOC_SOURCE}/VexaInfo.cfg DESTINATION ${PELMORA_DOC_DIR}/examples)

# The Debian package.
set(PELMORA_MAINTAINER "Pelmora developers <pelmora@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Pelmora developers")
set(CPACK_PACKAGE_CONTACT ${PELMORA_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PELMORA_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "audit and tidy a collection of Sega 8-bit ROM images")
set(CPACK_PACKAGE_DESCRIPTION
    "Pelmora identifies every image of a Master System, SG-1000, SC-3000, SF-7000
or Othello Multivision collection, plain or inside a ZIP archive, by its
CRC-32 against a compiled-in table of 672 known images, or of any collection,
Game Gear among them, against a DAT file (No-Intro, TOSEC, MAME software
lists); the compiled-in table holds no Game Gear image. It lists the images,
reports which known images the collection holds and which it lacks, and
renames or sorts them under their canonical names. It never changes an image,
never deletes a file and never replaces one: every change is a rename or a
move, and the change log records the old and new names.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The dependencies are read off the binary (dpkg-shlibdeps, from dpkg-dev); without that tool
# the package names the libraries the binary links without versions (libarchive is linked in).
# libbz2 is loaded only when a bzip2 member of a 7z archive is read (arc/bzip2_on_demand.cpp),
# so the binary does not name it and the package does.
find_program(PELMORA_SHLIBDEPS dpkg-shlibdeps)
if(PELMORA_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libbz2-1.0")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libdeflate0, zlib1g, libbz2-1.0")
endif()
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")
include(CPack)
