# Registers a module's translation table.
#
#   include(${VANTREL_SOURCE_ROOT}/gui/i18n/texts.cmake)
#   vantrel_i18n_table(<target> <table.json> PREFIXES <key prefixes...> [SCAN <files or folders...>])
#
# Compiles <table.json> into <target> under the resource path
# /i18n/<target>/<file name>, where the translation layer finds and merges it at
# its first lookup. With testing on, adds the CTest check <target>.i18n_keys:
# every string literal in the SCAN sources (default: the calling folder) that
# begins with one of the PREFIXES must have a Chinese and an English text in
# <table.json> or in the shared table gui/i18n/texts.json.
include_guard(GLOBAL)

function(vantrel_i18n_table target table)
  cmake_parse_arguments(A "" "" "PREFIXES;SCAN" ${ARGN})
  if(NOT A_PREFIXES)
    message(FATAL_ERROR "vantrel_i18n_table(${target}): PREFIXES is required")
  endif()
  get_filename_component(abs ${table} ABSOLUTE)
  get_filename_component(dir ${abs} DIRECTORY)
  qt_add_resources(${target} "${target}_i18n"
      PREFIX "/i18n/${target}"
      BASE "${dir}"
      FILES "${abs}")
  if(NOT A_SCAN)
    set(A_SCAN ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(scan)
  foreach(s IN LISTS A_SCAN)
    get_filename_component(s ${s} ABSOLUTE)
    list(APPEND scan ${s})
  endforeach()
  set(shared ${VANTREL_SOURCE_ROOT}/gui/i18n/texts.json)
  set(tables --table ${abs})
  if(NOT abs STREQUAL shared)
    list(APPEND tables --table ${shared})
  endif()
  set(prefix_args)
  foreach(p IN LISTS A_PREFIXES)
    list(APPEND prefix_args --prefix ${p})
  endforeach()
  if(BUILD_TESTING)
    add_test(NAME ${target}.i18n_keys
             COMMAND i18n_keycheck ${tables} ${prefix_args} -- ${scan})
  endif()
endfunction()
