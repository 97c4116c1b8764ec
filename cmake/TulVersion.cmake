# Reads the version and the binary interface number from the public header
# and checks them:
#   TUL_VERSION_MAJOR/MINOR/PATCH must equal the project's version;
#   TUL_ABI_VERSION (-> TUL_ABI_VERSION here, the soname) must be the last
#   number in cmake/tul_abi.txt, and the header's kInstanceBytes must be the
#   sizes recorded for it. A changed state block with an unchanged number
#   stops the configuration: raise TUL_ABI_VERSION and add a line.
set(_tul_header ${PROJECT_SOURCE_DIR}/include/tul/tul.h)
set(_tul_abi_record ${PROJECT_SOURCE_DIR}/cmake/tul_abi.txt)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${_tul_header} ${_tul_abi_record})
file(READ ${_tul_header} _tul_text)

foreach(part MAJOR MINOR PATCH)
  if(NOT _tul_text MATCHES "#define TUL_VERSION_${part} ([0-9]+)")
    message(FATAL_ERROR "${_tul_header}: no TUL_VERSION_${part}")
  endif()
  if(NOT CMAKE_MATCH_1 EQUAL PROJECT_VERSION_${part})
    message(FATAL_ERROR "${_tul_header}: TUL_VERSION_${part} is ${CMAKE_MATCH_1}, the project's "
                        "version is ${PROJECT_VERSION}: make them agree")
  endif()
endforeach()

if(NOT _tul_text MATCHES "#define TUL_ABI_VERSION ([0-9]+)")
  message(FATAL_ERROR "${_tul_header}: no TUL_ABI_VERSION")
endif()
set(TUL_ABI_VERSION ${CMAKE_MATCH_1})
if(NOT _tul_text MATCHES
   "#define TUL_INSTANCE_BYTES \\(sizeof\\(void\\*\\) == 4 \\? \\(size_t\\)([0-9]+) : \\(size_t\\)([0-9]+)\\)")
  message(FATAL_ERROR "${_tul_header}: TUL_INSTANCE_BYTES not in the form "
                      "(sizeof(void*) == 4 ? (size_t)N32 : (size_t)N64)")
endif()
set(_tul_bytes "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")

file(STRINGS ${_tul_abi_record} _tul_rows REGEX "^[0-9]")
list(GET _tul_rows -1 _tul_last)
string(REGEX REPLACE "[ \t]+" " " _tul_last "${_tul_last}")
string(REGEX MATCH "^([0-9]+) ([0-9]+ [0-9]+)$" _tul_ok "${_tul_last}")
if(NOT _tul_ok)
  message(FATAL_ERROR "${_tul_abi_record}: last line \"${_tul_last}\" is not \"ABI BYTES32 BYTES64\"")
endif()
if(NOT CMAKE_MATCH_1 EQUAL TUL_ABI_VERSION)
  message(FATAL_ERROR "TUL_ABI_VERSION is ${TUL_ABI_VERSION} in ${_tul_header} but the last "
                      "number in ${_tul_abi_record} is ${CMAKE_MATCH_1}: add a line for the new number")
endif()
if(NOT CMAKE_MATCH_2 STREQUAL _tul_bytes)
  math(EXPR _tul_next "${TUL_ABI_VERSION} + 1")
  message(FATAL_ERROR "kInstanceBytes is ${_tul_bytes} (32-bit, 64-bit) in ${_tul_header}, but "
                      "${_tul_abi_record} records ${CMAKE_MATCH_2} for TUL_ABI_VERSION "
                      "${TUL_ABI_VERSION}: a changed state block is a new binary interface. Set "
                      "TUL_ABI_VERSION to ${_tul_next} and add the line \"${_tul_next} ${_tul_bytes}\".")
endif()
message(STATUS "tul ${PROJECT_VERSION}, binary interface ${TUL_ABI_VERSION} (libtul.so.${TUL_ABI_VERSION})")
unset(_tul_text)
