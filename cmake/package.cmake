# The installed tree and the Debian package. The programs' own rules install dosrun and mkdisks
# to bin and the machine's programs to the program folder; here the manual pages, the
# documentation, the demo disk set, and CPack's description of the .deb.
set(PACKAGE_NAME helixar-setup)
set(PACKAGE_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PACKAGE_NAME})

# Manual pages, compressed as Debian keeps them (man reads either form).
find_program(GZIP_PROGRAM gzip)
set(MAN_PAGES ${CMAKE_SOURCE_DIR}/dosrun/dosrun.1 ${CMAKE_SOURCE_DIR}/mkdisks/mkdisks.1)
set(MAN_OUTPUTS)
foreach(page ${MAN_PAGES})
  get_filename_component(name ${page} NAME)
  if(GZIP_PROGRAM)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${name}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${GZIP_PROGRAM} -9nc ${page} > ${CMAKE_BINARY_DIR}/man/${name}.gz
      DEPENDS ${page} COMMENT "Compressing ${name}")
    list(APPEND MAN_OUTPUTS ${CMAKE_BINARY_DIR}/man/${name}.gz)
  else()
    list(APPEND MAN_OUTPUTS ${page})
  endif()
endforeach()
add_custom_target(man_pages ALL DEPENDS ${MAN_OUTPUTS})
install(FILES ${MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES README.md DESTINATION ${PACKAGE_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${PACKAGE_DOCDIR} FILES_MATCHING PATTERN "*.md")
# The demo disk set, as folders and as floppy images side by side, to try an installation
# straight from the installed package.
foreach(set disks disk-images)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/${set}/
    DESTINATION ${CMAKE_INSTALL_DATADIR}/${PACKAGE_NAME}/demo USE_SOURCE_PERMISSIONS)
endforeach()

# Who answers for the package: set it for a real release (-DPACKAGE_CONTACT="Name <mail>").
set(PACKAGE_CONTACT "helixar-setup maintainers <maintainers@helixar-setup.example>"
  CACHE STRING "Maintainer of the Debian package")

# Debian keeps a changelog beside every package's documentation.
string(TIMESTAMP PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
if(GZIP_PROGRAM)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package/changelog.gz
    COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_BINARY_DIR}/package/changelog
            > ${CMAKE_BINARY_DIR}/package/changelog.gz
    DEPENDS ${CMAKE_BINARY_DIR}/package/changelog)
  add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/package/changelog.gz)
  install(FILES ${CMAKE_BINARY_DIR}/package/changelog.gz DESTINATION ${PACKAGE_DOCDIR})
endif()

# The licence in Debian's machine-readable form, and why lintian's notes on static linking are
# expected here.
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright DESTINATION ${PACKAGE_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${PACKAGE_NAME})

# Static-Built-Using: the source packages of every static library linked in, as Debian asks of
# static linking. CPack has no field for it, so a script adds it to the finished .deb.
set(STATIC_ARCHIVES ${LIBARCHIVE_STATIC} ${PNG_STATIC} ${ZLIB_STATIC})
foreach(lib nettle lzma zstd bz2 z)
  list(APPEND STATIC_ARCHIVES ${ZIP_LIB_${lib}})
endforeach()
get_property(more_archives GLOBAL PROPERTY PACKAGE_STATIC_ARCHIVES)
list(APPEND STATIC_ARCHIVES ${more_archives})
set(STATIC_RUNTIMES libstdc++.a)
if(HAVE_STATIC_PIE)
  list(APPEND STATIC_RUNTIMES libc.a)
endif()
foreach(runtime ${STATIC_RUNTIMES})
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
    OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND STATIC_ARCHIVES ${runtime_path})
endforeach()
find_program(DPKG_QUERY dpkg-query)
set(STATIC_BUILT_USING)
if(DPKG_QUERY)
  foreach(archive ${STATIC_ARCHIVES})
    if(NOT archive MATCHES "[.]a$" OR NOT EXISTS ${archive})
      continue()
    endif()
    file(REAL_PATH ${archive} archive)
    execute_process(COMMAND ${DPKG_QUERY} -S ${archive} OUTPUT_VARIABLE owner
      RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0)
      continue()
    endif()
    string(REGEX REPLACE ":.*" "" owner "${owner}")
    execute_process(COMMAND ${DPKG_QUERY} -W "-f=\${source:Package} (= \${source:Version})"
      ${owner} OUTPUT_VARIABLE source RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND source)
      list(APPEND STATIC_BUILT_USING "${source}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES STATIC_BUILT_USING)
  list(SORT STATIC_BUILT_USING)
endif()
list(JOIN STATIC_BUILT_USING ", " CPACK_DEBIAN_STATIC_BUILT_USING)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/debian/add_fields.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "PC/DOS machine for Linux that runs the Helixar installer from floppy disk sets")
set(CPACK_PACKAGE_DESCRIPTION "dosrun runs the Helixar installer (SETUP) and its master-file tool
(MSTADD) on a small PC/DOS personality: host folders or FAT floppy
images as drives, a colour text console in the terminal, key scripts for
unattended installations, screen dumps, pictures and a trace. mkdisks
builds the installer's disk set from a package folder.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies are the shared libraries actually linked, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
