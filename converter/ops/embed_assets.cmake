# cmake -DOUT=<file.cpp> -DASSETS="<function>=<file>;..." -P embed_assets.cmake
# Writes a source file in which each function returns the bytes of its file.
set(text "// Made by embed_assets.cmake from converter/ops/web; do not edit.\n")
string(APPEND text "#include \"converter/ops/live_assets.h\"\n\nnamespace qx::ops {\n")
foreach(pair IN LISTS ASSETS)
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 fn)
  list(GET parts 1 file)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND text "\nstd::string_view ${fn}() {\n    static const char data[] = {${bytes}0};\n"
         "    return {data, ${size}};\n}\n")
endforeach()
string(APPEND text "\n}  // namespace qx::ops\n")
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
