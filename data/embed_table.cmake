# Turns known-images.txt into the compiled-in table. Fails the build unless the file holds
# exactly 672 well-formed lines: eight lowercase hexadecimal digits, a blank, and a name made
# of letters, digits, blanks and ! & ' ( ) , - . [ ] _ only.
#
# Usage: cmake -DINPUT=known-images.txt -DOUTPUT=known_images.cpp -P embed_table.cmake
cmake_minimum_required(VERSION 3.20)

file(READ "${INPUT}" text)
if(NOT text MATCHES "\n$")
  message(FATAL_ERROR "${INPUT}: the last line has no line end")
endif()
string(REGEX REPLACE "\n$" "" text "${text}")
# Protect the characters CMake lists treat specially before splitting into lines.
string(REPLACE ";" "<semicolon>" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
list(LENGTH lines count)
if(NOT count EQUAL 672)
  message(FATAL_ERROR "${INPUT}: ${count} lines, the table needs exactly 672")
endif()

set(body "")
set(number 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(NOT line MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f] [][A-Za-z0-9 !&'(),._-]+$")
    message(FATAL_ERROR "${INPUT}:${number}: not a table line: '${line}'")
  endif()
  string(APPEND body "    \"${line}\",\n")
endforeach()

file(WRITE "${OUTPUT}.tmp"
"// Generated from data/known-images.txt by data/embed_table.cmake; do not edit.
#include \"data/known_images.h\"

namespace pelmora {

const char* const kKnownImages[kKnownImageTableSize] = {
${body}};

}  // namespace pelmora
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
