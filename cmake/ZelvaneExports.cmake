# The export list (api/exports.txt) and the files made from it; included by
# the project and by -P scripts alike.
#
#   zel_read_exports(<list> <prefix>)
#       <prefix>_NAMES, <prefix>_ORDINALS, <prefix>_ARG_BYTES: one entry per
#       export, in the list's order.
#   zel_write_export_files(<prefix> <dir>)
#       <dir>/zelvane.def, zelvane-stdcall.def (32-bit import library) and
#       zelvane.map (the ELF version script).
#   zel_write_export_table(<prefix> <file>)
#       a C++ header with the table kZelExports {name, ordinal, argBytes}.
#
# Files are rewritten only when their text changes, so a new configure run
# relinks nothing.

# Functions keep the policies of their definition, also when a -P script calls them.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

function(zel_read_exports list prefix)
  file(STRINGS "${list}" _lines)
  set(_names)
  set(_ordinals)
  set(_bytes)
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^[ \t]*(#.*)?$")
      continue()
    endif()
    if(NOT _line MATCHES "^([A-Za-z_][A-Za-z_0-9]*)[ \t]+([1-9][0-9]*)[ \t]+([0-9]+)[ \t]*$")
      message(FATAL_ERROR "${list}: want 'name ordinal argument-bytes', not '${_line}'")
    endif()
    set(_name "${CMAKE_MATCH_1}")
    set(_ordinal "${CMAKE_MATCH_2}")
    set(_arg_bytes "${CMAKE_MATCH_3}")
    if(_name IN_LIST _names)
      message(FATAL_ERROR "${list}: ${_name} is listed twice")
    endif()
    if(_ordinal IN_LIST _ordinals)
      message(FATAL_ERROR "${list}: ordinal ${_ordinal} is given twice")
    endif()
    # Every argument of a 32-bit stdcall function takes a multiple of 4 bytes.
    math(EXPR _rest "${_arg_bytes} % 4")
    if(NOT _rest EQUAL 0)
      message(FATAL_ERROR "${list}: ${_name}: ${_arg_bytes} argument bytes is no multiple of 4")
    endif()
    list(APPEND _names "${_name}")
    list(APPEND _ordinals "${_ordinal}")
    list(APPEND _bytes "${_arg_bytes}")
  endforeach()
  if(NOT _names)
    message(FATAL_ERROR "${list}: no exports")
  endif()
  set(${prefix}_NAMES "${_names}" PARENT_SCOPE)
  set(${prefix}_ORDINALS "${_ordinals}" PARENT_SCOPE)
  set(${prefix}_ARG_BYTES "${_bytes}" PARENT_SCOPE)
endfunction()

function(_zel_write_if_changed file text)
  if(EXISTS "${file}")
    file(READ "${file}" _old)
    if(_old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${text}")
endfunction()

# "    <name><padding>@<ordinal>" lines, the names in one column.
function(_zel_def_lines out names ordinals)
  set(_width 0)
  foreach(_name IN LISTS names)
    string(LENGTH "${_name}" _len)
    if(_len GREATER _width)
      set(_width ${_len})
    endif()
  endforeach()
  set(_text "")
  foreach(_name _ordinal IN ZIP_LISTS names ordinals)
    string(LENGTH "${_name}" _len)
    math(EXPR _pad "${_width} + 1 - ${_len}")
    string(REPEAT " " ${_pad} _spaces)
    string(APPEND _text "    ${_name}${_spaces}@${_ordinal}\n")
  endforeach()
  set(${out} "${_text}" PARENT_SCOPE)
endfunction()

function(zel_write_export_files prefix dir)
  set(_names ${${prefix}_NAMES})
  set(_ordinals ${${prefix}_ORDINALS})

  _zel_def_lines(_lines "${_names}" "${_ordinals}")
  _zel_write_if_changed("${dir}/zelvane.def" "LIBRARY Zelvane.dll\nEXPORTS\n${_lines}")

  set(_decorated)
  foreach(_name _arg_bytes IN ZIP_LISTS _names ${prefix}_ARG_BYTES)
    list(APPEND _decorated "${_name}@${_arg_bytes}")
  endforeach()
  _zel_def_lines(_lines "${_decorated}" "${_ordinals}")
  string(CONCAT _text
    "; 32-bit import library: callers reference the decorated stdcall names,\n"
    "; the DLL exports them undecorated (dlltool -k).\n"
    "LIBRARY Zelvane.dll\nEXPORTS\n${_lines}")
  _zel_write_if_changed("${dir}/zelvane-stdcall.def" "${_text}")

  set(_text "{\n  global:\n")
  foreach(_name IN LISTS _names)
    string(APPEND _text "    ${_name};\n")
  endforeach()
  string(APPEND _text "  local: *;\n};\n")
  _zel_write_if_changed("${dir}/zelvane.map" "${_text}")
endfunction()

function(zel_write_export_table prefix file)
  string(CONCAT _text "// Made by CMake from api/exports.txt: each export, its ordinal, and the bytes\n"
            "// of arguments that its 32-bit __stdcall form pops.\n"
            "#pragma once\n\n"
            "struct ZelExport {\n    const char* name;\n    int ordinal;\n    int argBytes;\n};\n\n"
            "static const ZelExport kZelExports[] = {\n")
  foreach(_name _ordinal _arg_bytes IN ZIP_LISTS ${prefix}_NAMES ${prefix}_ORDINALS ${prefix}_ARG_BYTES)
    string(APPEND _text "    {\"${_name}\", ${_ordinal}, ${_arg_bytes}},\n")
  endforeach()
  string(APPEND _text "};\n")
  _zel_write_if_changed("${file}" "${_text}")
endfunction()

cmake_policy(POP)
