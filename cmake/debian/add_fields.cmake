# Run by CPack after the .deb is made: adds the control fields CPack has no variable for
# (Static-Built-Using) and packs it again with the same contents.
if(NOT CPACK_DEBIAN_STATIC_BUILT_USING)
  return()
endif()
find_program(DPKG_DEB dpkg-deb REQUIRED)
foreach(deb ${CPACK_PACKAGE_FILES})
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${DPKG_DEB} -R ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${tree}/DEBIAN/control control)
  string(STRIP "${control}" control)
  string(APPEND control "\nStatic-Built-Using: ${CPACK_DEBIAN_STATIC_BUILT_USING}\n")
  file(WRITE ${tree}/DEBIAN/control "${control}")
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zxz -b ${tree} ${deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
