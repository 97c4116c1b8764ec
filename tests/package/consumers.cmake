# Installs the build tree into WORK/prefix and builds and runs the consumer
# program against it three ways: find_package(tul), pkg-config (the compiler
# called directly with pkg-config's flags) and add_subdirectory of the
# source tree. Cross builds use the same toolchain file and run the
# programs under the emulator.
#
# cmake -DBUILD=<tul build> -DSOURCE=<tul source> -DWORK=<dir> -DVERSION=x.y.z -DABI=n
#       -DLIBDIR=lib -DINCLUDEDIR=include -DBINDIR=bin -DREADELF=<readelf>
#       -DC_COMPILER=<cc> "-DC_FLAGS=<flags>" -DBUILD_TYPE=Release -DGENERATOR=<generator>
#       [-DTOOLCHAIN=<file>] ["-DEMULATOR=cmd|arg|..."] ["-DTOOLS=tul|..."]
#       -P consumers.cmake
cmake_minimum_required(VERSION 3.18)
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
string(REPLACE "|" ";" TOOLS "${TOOLS}")
separate_arguments(C_FLAGS UNIX_COMMAND "${C_FLAGS}")
set(prefix ${WORK}/prefix)
set(failures 0)

function(ok what)
  message("ok   ${what}")
endfunction()
function(failed what)
  message("FAIL ${what}")
  math(EXPR n "${failures} + 1")
  set(failures ${n} PARENT_SCOPE)
endfunction()
# run(NAME OUTPUT_VAR COMMAND...): runs a command, fails the test on error.
function(run name out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  set(${out} "${text}" PARENT_SCOPE)
  if(NOT rc EQUAL 0)
    message("${text}${err}")
    message(FATAL_ERROR "FAIL ${name} (exit ${rc})")
  endif()
endfunction()
# check_consumer(NAME PROGRAM): runs a consumer (under the emulator) and
# checks its report and the soname it was linked against.
# check_report(NAME COMMAND...): the consumer's report names this version and
# ABI and ends with ok.
function(check_report name)
  run("${name}: run" text ${ARGN})
  string(STRIP "${text}" text)
  string(REPLACE "\n" " / " said "${text}")
  if(text MATCHES "^tul ${VERSION} abi ${ABI}, state block [0-9]+ bytes\nok$")
    ok("${name}: consumer runs: ${said}")
  else()
    failed("${name}: consumer says: ${said}")
  endif()
  set(failures ${failures} PARENT_SCOPE)
endfunction()
function(check_consumer name program)
  set(env)
  if(ARGN)
    set(env ${CMAKE_COMMAND} -E env ${ARGN})
  endif()
  check_report(${name} ${env} ${EMULATOR} ${program})
  run("${name}: readelf" dynamic ${READELF} -d ${program})
  if(dynamic MATCHES "NEEDED[^\n]*\\[libtul\\.so\\.${ABI}\\]")
    ok("${name}: linked against the soname libtul.so.${ABI}")
  else()
    failed("${name}: not linked against libtul.so.${ABI}")
  endif()
  set(failures ${failures} PARENT_SCOPE)
endfunction()
# check_static_consumer(NAME PROGRAM): a consumer linked with the static
# library runs, and needs no shared tul library.
function(check_static_consumer name program)
  check_report(${name} ${EMULATOR} ${program})
  run("${name}: readelf" dynamic ${READELF} -d ${program})
  if(dynamic MATCHES "libtul")
    failed("${name}: needs a shared tul library: ${dynamic}")
  else()
    ok("${name}: the library linked in, no shared tul library needed")
  endif()
  set(failures ${failures} PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(configure_common -G ${GENERATOR} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
if(TOOLCHAIN)
  list(APPEND configure_common -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()

# --- the installed tree
run("install" text ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})
set(expected ${LIBDIR}/libtul.so ${LIBDIR}/libtul.so.${ABI} ${LIBDIR}/libtul.so.${VERSION}
    ${LIBDIR}/libtul.a ${INCLUDEDIR}/tul/tul.h ${LIBDIR}/cmake/tul/tulConfig.cmake
    ${LIBDIR}/cmake/tul/tulConfigVersion.cmake ${LIBDIR}/cmake/tul/tulTargets.cmake
    ${LIBDIR}/pkgconfig/tul.pc)
foreach(tool ${TOOLS})
  list(APPEND expected ${BINDIR}/${tool})
endforeach()
set(missing)
foreach(file ${expected})
  if(NOT EXISTS ${prefix}/${file})
    list(APPEND missing ${file})
  endif()
endforeach()
if(missing)
  failed("installed: missing ${missing}")
else()
  ok("installed: ${expected}")
endif()
run("readelf" dynamic ${READELF} -d ${prefix}/${LIBDIR}/libtul.so.${VERSION})
if(dynamic MATCHES "SONAME[^\n]*\\[libtul\\.so\\.${ABI}\\]")
  ok("soname libtul.so.${ABI}")
else()
  failed("soname is not libtul.so.${ABI}: ${dynamic}")
endif()

# The static library gives a link the five entry points and no other name.
string(REGEX REPLACE "readelf$" "nm" NM "${READELF}")
run("nm libtul.a" symbols ${NM} -g --defined-only ${prefix}/${LIBDIR}/libtul.a)
string(REGEX MATCHALL "[0-9a-fA-F]+ [A-Za-z] [^\n]+" defined "${symbols}")
set(names)
foreach(line ${defined})
  string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
set(entry_points TUL18526930re4zxqmbvnslkdjty5830pwfq TUL307F2B8C14D96E05A3B7C81F46E29D0A5
    TUL3A91C40E7B25F3D86C0417E9B2A5D36F8 TUL40718263tb5qwmzxnvlpkrhgfdsoe7yck
    TUL72951046kzpmwqxrvtyuiolhgn3857jab)
if(names STREQUAL entry_points)
  ok("libtul.a defines the five entry points and no other global name")
else()
  failed("libtul.a defines ${names}")
endif()

# --- find_package
if(TOOLCHAIN)
  # The toolchain confines package searches to the target's root: name the
  # package folder directly, as for a staging area.
  set(where -Dtul_DIR=${prefix}/${LIBDIR}/cmake/tul)
else()
  set(where -DCMAKE_PREFIX_PATH=${prefix})
endif()
run("find_package: configure" text ${CMAKE_COMMAND} ${configure_common} ${where}
    -DTUL_EXPECTED_VERSION=${VERSION} -S ${SOURCE}/tests/package/find_package -B ${WORK}/find_package)
if(text MATCHES "-- tul ${VERSION} from ${prefix}/${LIBDIR}/cmake/tul\n")
  ok("find_package: tul ${VERSION} found in the installed tree")
else()
  failed("find_package: not the installed package:\n${text}")
endif()
run("find_package: build" text ${CMAKE_COMMAND} --build ${WORK}/find_package --parallel 4)
check_consumer(find_package ${WORK}/find_package/consumer)

run("find_package static: configure" text ${CMAKE_COMMAND} ${configure_common} ${where}
    -DTUL_EXPECTED_VERSION=${VERSION} -S ${SOURCE}/tests/package/find_package_static
    -B ${WORK}/find_package_static)
run("find_package static: build" text ${CMAKE_COMMAND} --build ${WORK}/find_package_static --parallel 4)
check_static_consumer("find_package tul::tul_static" ${WORK}/find_package_static/consumer)

# --- pkg-config, only the installed tree's .pc files
set(pc_env PKG_CONFIG_LIBDIR=${prefix}/${LIBDIR}/pkgconfig PKG_CONFIG_PATH=)
run("pkg-config --modversion" pc_version ${CMAKE_COMMAND} -E env ${pc_env} pkg-config --modversion tul)
string(STRIP "${pc_version}" pc_version)
if(pc_version STREQUAL VERSION)
  ok("pkg-config: tul ${pc_version}")
else()
  failed("pkg-config: version ${pc_version}, expected ${VERSION}")
endif()
run("pkg-config --cflags --libs" pc_flags ${CMAKE_COMMAND} -E env ${pc_env} pkg-config --cflags --libs tul)
string(STRIP "${pc_flags}" pc_flags)
if(pc_flags STREQUAL "-I${prefix}/${INCLUDEDIR} -L${prefix}/${LIBDIR} -ltul")
  ok("pkg-config: ${pc_flags}")
else()
  failed("pkg-config flags: ${pc_flags}")
endif()
separate_arguments(pc_list UNIX_COMMAND "${pc_flags}")
file(MAKE_DIRECTORY ${WORK}/pkg-config)
run("pkg-config: compile" text ${C_COMPILER} ${C_FLAGS} -std=c99 -pedantic -Wall -Wextra -Werror
    ${SOURCE}/tests/package/consumer.c ${pc_list} -o ${WORK}/pkg-config/consumer)
check_consumer(pkg-config ${WORK}/pkg-config/consumer LD_LIBRARY_PATH=${prefix}/${LIBDIR})

# pkg-config --static with a static link: the program holds the library.
run("pkg-config --static" pc_static ${CMAKE_COMMAND} -E env ${pc_env} pkg-config --static --cflags --libs tul)
string(STRIP "${pc_static}" pc_static)
separate_arguments(pc_static_list UNIX_COMMAND "${pc_static}")
run("pkg-config --static: compile" text ${C_COMPILER} ${C_FLAGS} -std=c99 -pedantic -Wall -Wextra -Werror
    ${SOURCE}/tests/package/consumer.c ${pc_static_list} -static -o ${WORK}/pkg-config/consumer_static)
check_static_consumer("pkg-config --static (${pc_static}) -static" ${WORK}/pkg-config/consumer_static)

# --- add_subdirectory of the source tree
run("add_subdirectory: configure" text ${CMAKE_COMMAND} ${configure_common} -DTUL_SOURCE_DIR=${SOURCE}
    -S ${SOURCE}/tests/package/add_subdirectory -B ${WORK}/add_subdirectory)
run("add_subdirectory: build" text ${CMAKE_COMMAND} --build ${WORK}/add_subdirectory --parallel 4)
file(GLOB_RECURSE internals ${WORK}/add_subdirectory/*.a)
if(internals)
  failed("add_subdirectory: built internal libraries ${internals}")
else()
  ok("add_subdirectory: only the library and the consumer built")
endif()
check_consumer(add_subdirectory ${WORK}/add_subdirectory/consumer)

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} package check(s) failed")
endif()
