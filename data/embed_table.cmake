# Turns known-images.txt and known-hashes.txt into the compiled-in table. Fails the build
# unless every line of known-images.txt is eight lowercase hexadecimal digits, a blank, and a
# name made of letters, digits, blanks and ! & ' ( ) , - . [ ] _ only, and known-hashes.txt
# gives, line for line, the same CRC, then the size in bytes and the SHA-1 (or "-" for both).
#
# Usage: cmake -DINPUT=known-images.txt -DHASHES=known-hashes.txt -DOUTPUT=builtin_table.cpp
#        -P embed_table.cmake
cmake_minimum_required(VERSION 3.20)

# Reads the file `path` into the list `out`, one element per line.
function(read_lines path out)
  file(READ "${path}" text)
  if(NOT text MATCHES "\n$")
    message(FATAL_ERROR "${path}: the last line has no line end")
  endif()
  string(REGEX REPLACE "\n$" "" text "${text}")
  # Protect the characters CMake lists treat specially before splitting into lines.
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

read_lines("${INPUT}" lines)
read_lines("${HASHES}" hashes)
list(LENGTH lines count)
list(LENGTH hashes hash_count)
if(count EQUAL 0)
  message(FATAL_ERROR "${INPUT}: the table has no entries")
endif()
if(NOT count EQUAL hash_count)
  message(FATAL_ERROR "${HASHES}: ${hash_count} lines for the table's ${count}")
endif()

set(hex8 "[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]")
set(body "")
set(names "")
set(offset 0)
math(EXPR last "${count} - 1")
foreach(number RANGE ${last})
  list(GET lines ${number} line)
  list(GET hashes ${number} hash)
  math(EXPR shown "${number} + 1")
  if(NOT line MATCHES "^(${hex8}) ([][A-Za-z0-9 !&'(),._-]+)$")
    message(FATAL_ERROR "${INPUT}:${shown}: not a table line: '${line}'")
  endif()
  set(crc "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  if(hash MATCHES "^${crc} - -$")
    set(size 0)
    set(sha1 "false, {}")
  elseif(hash MATCHES "^${crc} ([1-9][0-9]*) (${hex8}${hex8}${hex8}${hex8}${hex8})$")
    set(size "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${CMAKE_MATCH_2}")
    string(REGEX REPLACE ",$" "" bytes "${bytes}")
    set(sha1 "true, {${bytes}}")
  else()
    message(FATAL_ERROR "${HASHES}:${shown}: not the hash line of ${crc}: '${hash}'")
  endif()
  string(LENGTH "${name}" length)
  string(APPEND body "    {0x${crc}u, ${size}u, ${offset}u, ${length}u, ${sha1}},\n")
  string(APPEND names "    \"${name}\"\n")
  math(EXPR offset "${offset} + ${length}")
endforeach()

# The entries hold no pointers (names are offsets into one text, SHA-1s their bytes), so the
# table needs no relocation at load time and stays in read-only pages of the program file.
file(WRITE "${OUTPUT}.tmp"
"// Generated from data/known-images.txt and data/known-hashes.txt by data/embed_table.cmake;
// do not edit.
#include \"data/builtin_table.h\"

namespace pelmora {

const char kBuiltinNames[] =
${names}    ;

const BuiltinEntry kBuiltinEntries[] = {
${body}};

const size_t kBuiltinEntryCount = sizeof kBuiltinEntries / sizeof kBuiltinEntries[0];

}  // namespace pelmora
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
