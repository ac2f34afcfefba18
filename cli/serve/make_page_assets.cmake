# Writes page_assets.cpp: the page's files (index.html, page.css, page.js in
# PAGE_DIR) as byte arrays behind find_page_asset(), so that the command
# serves its page without reading the disk.
#
#   cmake -DPAGE_DIR=<folder> -DOUTPUT=<page_assets.cpp> -P make_page_assets.cmake
# file|path served|media type (all three UTF-8 text)
set(_files
  "index.html|/|text/html"
  "page.css|/page.css|text/css"
  "page.js|/page.js|text/javascript")
# CMake's regular expressions have no {n}: sixteen bytes spelled out.
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 _sixteen)
set(_arrays "")
set(_table "")
set(_index 0)
foreach(_entry IN LISTS _files)
  string(REPLACE "|" ";" _parts "${_entry}")
  list(GET _parts 0 _name)
  list(GET _parts 1 _path)
  list(GET _parts 2 _type)
  file(READ "${PAGE_DIR}/${_name}" _hex HEX)
  string(LENGTH "${_hex}" _digits)
  math(EXPR _size "${_digits} / 2")
  # Two hex digits a byte; sixteen bytes a line.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(REGEX REPLACE "(${_sixteen})" "\\1\n    " _bytes "${_bytes}")
  # A zero after the bytes keeps an empty file's array legal; size leaves it out.
  string(APPEND _arrays "// ${_name}\nstatic const unsigned char asset_${_index}[] = {\n    ${_bytes}0x00};\n\n")
  string(APPEND _table "    {\"${_path}\", {\"${_type}; charset=utf-8\", asset_${_index}, ${_size}}},\n")
  math(EXPR _index "${_index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp"
"// Made at build time by cli/serve/make_page_assets.cmake from cli/serve/page/.
#include \"page_assets.h\"

${_arrays}namespace {
struct Served {
  std::string_view path;
  PageAsset asset;
};
const Served assets[] = {
${_table}};
}  // namespace

const PageAsset *find_page_asset(std::string_view path) {
  for (const Served &served : assets)
    if (served.path == path) return &served.asset;
  return nullptr;
}
")
# Only a changed file is replaced, so that an unchanged page rebuilds nothing.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
