# Writes OUTPUT, a header with the build date PRAVIK_BUILD_DATE ("YYYY-Mon-DD", UTC): from
# SOURCE_DATE_EPOCH when it is set, else from the date of the last commit when SOURCE_DIR is a
# git checkout; with neither, the header defines nothing and the program takes the compiler's
# date. The file is rewritten only when its text changes, so an unchanged date rebuilds nothing.
#   cmake -DSOURCE_DIR=<dir> -DOUTPUT=<file> -P build_date.cmake
set(epoch "")
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_program(GIT_PROGRAM git)
  if(GIT_PROGRAM)
    execute_process(COMMAND "${GIT_PROGRAM}" -C "${SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0)
      set(epoch "")
    endif()
  endif()
endif()
if(epoch MATCHES "^[0-9]+$")
  # string(TIMESTAMP) formats SOURCE_DATE_EPOCH when it is set.
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  string(TIMESTAMP year "%Y" UTC)
  string(TIMESTAMP month "%m" UTC)
  string(TIMESTAMP day "%d" UTC)
  # English month abbreviations whatever the locale.
  set(names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  math(EXPR index "${month} - 1")
  list(GET names ${index} name)
  set(text "#define PRAVIK_BUILD_DATE \"${year}-${name}-${day}\"\n")
else()
  set(text "// No source date: the compiler's date is the build date.\n")
endif()
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
