# The configure-time check of cmake/TulVersion.cmake on altered copies of the
# header and the binary-interface record: a changed state block under an
# unchanged TUL_ABI_VERSION, a raised number without its record line, and a
# header version other than the project's are refused; the checked-in files
# and a properly raised number pass, giving the soname's number.
# cmake -DSOURCE=<tul source> -DWORK=<dir> -DVERSION=x.y.z -P abi_check_test.cmake
cmake_minimum_required(VERSION 3.18)
file(READ ${SOURCE}/include/tul/tul.h header)
file(READ ${SOURCE}/cmake/tul_abi.txt record)
if(NOT header MATCHES "\\(size_t\\)([0-9]+) : \\(size_t\\)([0-9]+)\\)")
  message(FATAL_ERROR "FAIL cannot find the state block's sizes in the header")
endif()
set(b32 ${CMAKE_MATCH_1})
set(b64 ${CMAKE_MATCH_2})
math(EXPR b32_grown "${b32} + 4")
math(EXPR b64_grown "${b64} + 8")
if(NOT header MATCHES "#define TUL_ABI_VERSION ([0-9]+)")
  message(FATAL_ERROR "FAIL no TUL_ABI_VERSION in the header")
endif()
set(abi ${CMAKE_MATCH_1})
math(EXPR next "${abi} + 1")
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$" ignored "${VERSION}")
math(EXPR minor_next "${CMAKE_MATCH_2} + 1")
set(other_version ${CMAKE_MATCH_1}.${minor_next}.${CMAKE_MATCH_3})

# case: header edits (FROM=>TO&FROM=>TO..., or none), line added to the record, version,
# expected output ("abi N") or a piece of the error.
set(cases
  "checked-in files|none||${VERSION}|abi ${abi}"
  "32-bit state block grown, same number|(size_t)${b32} :=>(size_t)${b32_grown} :||${VERSION}|is a new binary interface"
  "64-bit state block grown, same number|(size_t)${b64})=>(size_t)${b64_grown})||${VERSION}|is a new binary interface"
  "number raised without a record line|TUL_ABI_VERSION ${abi}=>TUL_ABI_VERSION ${next}||${VERSION}|add a line for the new number"
  "state block grown, number raised, line added|(size_t)${b32} :=>(size_t)${b32_grown} :&TUL_ABI_VERSION ${abi}=>TUL_ABI_VERSION ${next}|${next} ${b32_grown} ${b64}|${VERSION}|abi ${next}"
  "project version differs from the header's|none||${other_version}|make them agree")

set(failures 0)
set(n 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 edit)
  list(GET fields 2 added)
  list(GET fields 3 version)
  list(GET fields 4 expected)
  math(EXPR n "${n} + 1")
  set(dir ${WORK}/case${n})
  file(MAKE_DIRECTORY ${dir})
  set(h "${header}")
  if(NOT edit STREQUAL "none")
    string(REPLACE "&" ";" edits "${edit}")
    foreach(one IN LISTS edits)
      string(REPLACE "=>" ";" pair "${one}")
      list(GET pair 0 from)
      list(GET pair 1 to)
      string(FIND "${h}" "${from}" at)
      if(at LESS 0)
        message(FATAL_ERROR "FAIL ${name}: \"${from}\" not in the header")
      endif()
      string(REPLACE "${from}" "${to}" h "${h}")
    endforeach()
  endif()
  set(r "${record}")
  if(added)
    string(APPEND r "${added}\n")
  endif()
  file(WRITE ${dir}/tul.h "${h}")
  file(WRITE ${dir}/tul_abi.txt "${r}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DHEADER=${dir}/tul.h -DRECORD=${dir}/tul_abi.txt
                          -DVERSION=${version} -P ${SOURCE}/cmake/TulVersion.cmake
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " said "${out}${err}")
  string(FIND "${said}" "${expected}" found)
  if(expected MATCHES "^abi " AND NOT rc EQUAL 0)
    set(found -1)
  elseif(NOT expected MATCHES "^abi " AND rc EQUAL 0)
    set(found -1)
  endif()
  if(found LESS 0)
    message("FAIL ${name}: expected \"${expected}\", got (exit ${rc}) ${said}")
    math(EXPR failures "${failures} + 1")
  else()
    message("ok   ${name}: ${expected}")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
