# The manual page as installed: docs/pelmora.1 names the documents' folder as the Debian package
# installs it (/usr/share/doc/pelmora); an installation under another prefix (~/.local,
# /usr/local) gets a page that names its own folder instead. Used at install time by
# cmake/Packaging.cmake, and on its own:
#   cmake -DPAGE=docs/pelmora.1 -DDOC_DIR=/home/you/.local/share/doc/pelmora -DOUTPUT=pelmora.1 \
#     -P cmake/manual_paths.cmake
# DOC_DIR must be absolute. For /usr/share/doc/pelmora the page is written byte for byte as it is.

# Writes the page `page` to `output` with the documents' folder `doc_dir` in place of
# /usr/share/doc/pelmora (in both of the page's forms: plain, and with "\:" break points after
# each "/").
function(pelmora_manual_for page doc_dir output)
  if(NOT IS_ABSOLUTE "${doc_dir}")
    message(FATAL_ERROR "manual_paths.cmake: the documents' folder ${doc_dir} is not absolute")
  endif()
  file(READ "${page}" text)
  if(doc_dir STREQUAL "/usr/share/doc/pelmora")
    file(REMOVE "${output}")
    file(WRITE "${output}" "${text}")
    return()
  endif()
  # The folder as roff text: a backslash is "\e", a hyphen "\-" (a minus sign that copies as "-").
  string(REPLACE "\\" "\\e" plain "${doc_dir}")
  string(REPLACE "-" "\\-" plain "${plain}")
  string(REGEX REPLACE "/+$" "" plain "${plain}")
  # The same with a break point after every "/" but the first.
  string(REPLACE "/" "/\\:" broken "${plain}")
  string(REGEX REPLACE "^/\\\\:" "/" broken "${broken}")
  string(REPLACE "/usr/share/doc/\\:pelmora" "${broken}" text "${text}")
  string(REPLACE "/usr/share/doc/pelmora" "${plain}" text "${text}")
  file(REMOVE "${output}")  # a copy an earlier install (as another user) left is not written into
  file(WRITE "${output}" "${text}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED PAGE OR NOT DEFINED DOC_DIR OR NOT DEFINED OUTPUT)
    message(FATAL_ERROR "usage: cmake -DPAGE=pelmora.1 -DDOC_DIR=DIR -DOUTPUT=FILE -P "
                        "manual_paths.cmake")
  endif()
  pelmora_manual_for("${PAGE}" "${DOC_DIR}" "${OUTPUT}")
endif()
