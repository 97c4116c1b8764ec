# Writes tul.pc at install time for the prefix being installed to (run from
# the install script set up by cmake/TulInstall.cmake).
set(TUL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${TUL_PC_${kind}}")
    set(TUL_PC_${kind}_PATH "${TUL_PC_${kind}}")
  else()
    set(TUL_PC_${kind}_PATH "\${prefix}/${TUL_PC_${kind}}")
  endif()
endforeach()
configure_file("${TUL_PC_TEMPLATE}" "${TUL_PC_OUTPUT}" @ONLY)
