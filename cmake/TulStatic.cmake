# The static library libtul.a for firmware and other static builds: target
# tul_archive, installed and exported as tul::tul_static (find_package) and
# linked by `pkg-config --static --libs tul` with -static.
#
# Like the shared library it gives a consumer's link the five entry points
# and nothing else: the library's objects are merged into one relocatable
# object (ld -r) in which every other symbol is made local (objcopy), so no
# internal name can clash with one of the program's. Built from the same
# sources with the same flags as the shared library, position-independent
# so that plugins and modules (shared objects) can link it too.
add_library(tul_objects OBJECT EXCLUDE_FROM_ALL ${TUL_ALL_SOURCES})
target_include_directories(tul_objects PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
target_compile_options(tul_objects PRIVATE ${TUL_LIB_FLAGS})
set_target_properties(tul_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The exported names, from the shared library's version script.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/tul.map _tul_map_lines REGEX "^ *TUL[0-9A-Za-z]+;")
set(_tul_entry_points)
foreach(line ${_tul_map_lines})
  string(REGEX REPLACE "^ *(TUL[0-9A-Za-z]+);.*" "\\1" name "${line}")
  string(APPEND _tul_entry_points "${name}\n")
endforeach()
set(_tul_static_dir ${PROJECT_BINARY_DIR}/static)
file(WRITE ${_tul_static_dir}/entry_points.txt "${_tul_entry_points}")
set(_tul_merged ${_tul_static_dir}/tul_merged.o)
if(NOT CMAKE_LINKER OR NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "the static library needs the linker and objcopy of the toolchain")
endif()
add_custom_command(OUTPUT ${_tul_merged}
  COMMAND ${CMAKE_LINKER} -r -o ${_tul_merged}.all $<TARGET_OBJECTS:tul_objects>
  COMMAND ${CMAKE_OBJCOPY} --keep-global-symbols=${_tul_static_dir}/entry_points.txt ${_tul_merged}.all
          ${_tul_merged}
  COMMAND ${CMAKE_COMMAND} -E remove ${_tul_merged}.all
  DEPENDS $<TARGET_OBJECTS:tul_objects> ${PROJECT_SOURCE_DIR}/cmake/tul.map
  COMMAND_EXPAND_LISTS VERBATIM
  COMMENT "Merging the library's objects into one object with the five entry points global")
set_source_files_properties(${_tul_merged} PROPERTIES EXTERNAL_OBJECT ON GENERATED ON)
add_library(tul_archive STATIC ${_tul_merged})
add_dependencies(tul_archive tul_objects)
add_library(tul::tul_static ALIAS tul_archive)
target_include_directories(tul_archive PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
set_target_properties(tul_archive PROPERTIES OUTPUT_NAME tul EXPORT_NAME tul_static LINKER_LANGUAGE C)
# In another project (add_subdirectory, FetchContent) it is built only if
# that project links tul::tul_static, and not installed.
if(NOT TUL_IS_TOP_LEVEL)
  set_target_properties(tul_archive PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
