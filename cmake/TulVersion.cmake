# Reads the version and the binary interface number from the public header
# and checks them:
#   TUL_VERSION_MAJOR/MINOR/PATCH must equal the project's version;
#   TUL_ABI_VERSION (the soname's number) must be the last number in
#   cmake/tul_abi.txt, and the header's kInstanceBytes must be the sizes
#   recorded for it. A changed state block under an unchanged number stops
#   the configuration: raise TUL_ABI_VERSION and add a line to the record.
# Included by CMakeLists.txt (sets TUL_ABI_VERSION); as a script,
#   cmake -DHEADER=tul.h -DRECORD=tul_abi.txt -DVERSION=x.y.z -P TulVersion.cmake
# runs the same check and prints "abi N".

# tul_check_header(HEADER RECORD VERSION OUT_ABI): the check; FATAL_ERROR on
# any disagreement, else OUT_ABI = the header's TUL_ABI_VERSION.
function(tul_check_header header record version out_abi)
  file(READ ${header} text)
  string(REPLACE "." ";" parts "${version}")
  foreach(part MAJOR MINOR PATCH)
    list(POP_FRONT parts expected)
    if(NOT text MATCHES "#define TUL_VERSION_${part} ([0-9]+)")
      message(FATAL_ERROR "${header}: no TUL_VERSION_${part}")
    endif()
    if(NOT CMAKE_MATCH_1 EQUAL expected)
      message(FATAL_ERROR "${header}: TUL_VERSION_${part} is ${CMAKE_MATCH_1}, the project's "
                          "version is ${version}: make them agree")
    endif()
  endforeach()

  if(NOT text MATCHES "#define TUL_ABI_VERSION ([0-9]+)")
    message(FATAL_ERROR "${header}: no TUL_ABI_VERSION")
  endif()
  set(abi ${CMAKE_MATCH_1})
  if(NOT text MATCHES
     "#define TUL_INSTANCE_BYTES \\(sizeof\\(void\\*\\) == 4 \\? \\(size_t\\)([0-9]+) : \\(size_t\\)([0-9]+)\\)")
    message(FATAL_ERROR "${header}: TUL_INSTANCE_BYTES not in the form "
                        "(sizeof(void*) == 4 ? (size_t)N32 : (size_t)N64)")
  endif()
  set(bytes "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")

  file(STRINGS ${record} rows REGEX "^[0-9]")
  if(NOT rows)
    message(FATAL_ERROR "${record}: no line \"ABI BYTES32 BYTES64\"")
  endif()
  list(GET rows -1 last)
  string(REGEX REPLACE "[ \t]+" " " last "${last}")
  if(NOT last MATCHES "^([0-9]+) ([0-9]+ [0-9]+) *$")
    message(FATAL_ERROR "${record}: last line \"${last}\" is not \"ABI BYTES32 BYTES64\"")
  endif()
  if(NOT CMAKE_MATCH_1 EQUAL abi)
    message(FATAL_ERROR "TUL_ABI_VERSION is ${abi} in ${header} but the last number in "
                        "${record} is ${CMAKE_MATCH_1}: add a line for the new number")
  endif()
  if(NOT CMAKE_MATCH_2 STREQUAL bytes)
    math(EXPR next "${abi} + 1")
    message(FATAL_ERROR "kInstanceBytes is ${bytes} (32-bit, 64-bit) in ${header}, but ${record} "
                        "records ${CMAKE_MATCH_2} for TUL_ABI_VERSION ${abi}: a changed state block "
                        "is a new binary interface. Set TUL_ABI_VERSION to ${next} and add the line "
                        "\"${next} ${bytes}\".")
  endif()
  set(${out_abi} ${abi} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  tul_check_header(${HEADER} ${RECORD} ${VERSION} abi)
  message("abi ${abi}")
else()
  set(_tul_header ${PROJECT_SOURCE_DIR}/include/tul/tul.h)
  set(_tul_abi_record ${PROJECT_SOURCE_DIR}/cmake/tul_abi.txt)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${_tul_header} ${_tul_abi_record})
  tul_check_header(${_tul_header} ${_tul_abi_record} ${PROJECT_VERSION} TUL_ABI_VERSION)
  message(STATUS "tul ${PROJECT_VERSION}, binary interface ${TUL_ABI_VERSION} (libtul.so.${TUL_ABI_VERSION})")
endif()
