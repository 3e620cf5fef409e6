# Packs every file under VIEW_DIR into a C++ source (OUTPUT) that holds their bytes, so the pages
# are served from the executable itself under "this://app/". The catalogues of texts
# (i18n/<language>.json) are packed as they are and also as one script, i18n/catalogues.js, that
# the main page loads before its own scripts: its texts are there before it starts, with no
# request to wait for.
#   cmake -DVIEW_DIR=... -DOUTPUT=... -P pack_view.cmake
file(GLOB_RECURSE items RELATIVE "${VIEW_DIR}" "${VIEW_DIR}/*")
list(SORT items)
set(body "")
set(table "")
set(index 0)

macro(pack_item name path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "alignas(16) const unsigned char kItem${index}[] = {${bytes}0};\n")
  string(APPEND table "    {\"${name}\", {kItem${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endmacro()

foreach(item IN LISTS items)
  pack_item("${item}" "${VIEW_DIR}/${item}")
endforeach()

# A JSON text is a JavaScript expression: each catalogue goes into the script as it stands.
file(GLOB catalogues RELATIVE "${VIEW_DIR}/i18n" "${VIEW_DIR}/i18n/*.json")
if(catalogues)
  list(SORT catalogues)
  set(script "// Generated from i18n/*.json when the pages are packed.\n'use strict';\n(window.Zq ??= {}).catalogues = {\n")
  foreach(catalogue IN LISTS catalogues)
    string(REGEX REPLACE "\\.json$" "" language "${catalogue}")
    file(READ "${VIEW_DIR}/i18n/${catalogue}" json)
    string(STRIP "${json}" json)
    string(APPEND script "\"${language}\": ${json},\n")
  endforeach()
  string(APPEND script "};\n")
  file(WRITE "${OUTPUT}.catalogues.js" "${script}")
  pack_item("i18n/catalogues.js" "${OUTPUT}.catalogues.js")
  file(REMOVE "${OUTPUT}.catalogues.js")
endif()

file(WRITE "${OUTPUT}.new" "// Generated from view/ at build time.\n#include \"main/archive.hpp\"\n\nnamespace zq {\nnamespace {\n${body}const ArchiveItem kItems[] = {\n${table}};\n}  // namespace\n\nstd::span<const ArchiveItem> PageArchive() { return kItems; }\n\n}  // namespace zq\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUTPUT}.new" "${OUTPUT}")
file(REMOVE "${OUTPUT}.new")
