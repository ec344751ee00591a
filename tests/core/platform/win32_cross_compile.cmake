# Compiles every Windows source of the platform layer (core/platform/*_win32.cpp)
# with the MinGW-w64 cross compiler, without Qt, once as a plain build and once
# with the UNICODE defines that Qt builds set.
#
#   cmake -DSOURCE_ROOT=<repository> -DOUTPUT_DIR=<dir> -P win32_cross_compile.cmake
#
# Prints "SKIPPED:" (which the test treats as a skip) when no cross compiler
# is installed (Debian package g++-mingw-w64-x86-64).

find_program(MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)
if(NOT MINGW_CXX)
  message("SKIPPED: no MinGW-w64 cross compiler (x86_64-w64-mingw32-g++); "
          "install g++-mingw-w64-x86-64 to check the Windows sources")
  return()
endif()

file(GLOB sources ${SOURCE_ROOT}/core/platform/*_win32.cpp)
list(SORT sources)
if(NOT sources)
  message(FATAL_ERROR "no *_win32.cpp found under ${SOURCE_ROOT}/core/platform")
endif()

file(MAKE_DIRECTORY ${OUTPUT_DIR})
set(failed)
foreach(src IN LISTS sources)
  get_filename_component(stem ${src} NAME_WE)
  foreach(variant plain unicode)
    set(defines)
    if(variant STREQUAL "unicode")
      set(defines -DUNICODE -D_UNICODE)
    endif()
    execute_process(
      COMMAND ${MINGW_CXX} -std=c++20 -Wall -Wextra ${defines} -I${SOURCE_ROOT}
              -c ${src} -o ${OUTPUT_DIR}/${stem}-${variant}.o
      RESULT_VARIABLE rc
      OUTPUT_VARIABLE out
      ERROR_VARIABLE err)
    if(rc EQUAL 0)
      message("ok      ${stem}.cpp (${variant})")
      if(err)
        message("${err}")
      endif()
    else()
      message("FAILED  ${stem}.cpp (${variant})\n${out}${err}")
      list(APPEND failed "${stem}.cpp (${variant})")
    endif()
  endforeach()
endforeach()

if(failed)
  list(JOIN failed ", " failed_text)
  message(FATAL_ERROR "Windows sources that do not compile: ${failed_text}")
endif()
message("compiled with ${MINGW_CXX}")
