# Writes OUT, a C++ source that defines `std::string_view FUNCTION()` in
# namespace NAMESPACE returning the bytes of IN, and includes HEADER, which
# declares it. Run as a script: cmake -DIN=.. -DOUT=.. -DHEADER=.. -DNAMESPACE=.. -DFUNCTION=.. -P embed_bytes.cmake
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUT}.part"
  "// Written by the build from ${IN}; not edited by hand.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace ${NAMESPACE} {\n"
  "namespace {\n"
  "constexpr char kBytes[${size}] = {\n    ${bytes}\n};\n"
  "}  // namespace\n\n"
  "std::string_view ${FUNCTION}() { return {kBytes, sizeof kBytes}; }\n\n"
  "}  // namespace ${NAMESPACE}\n")
file(RENAME "${OUT}.part" "${OUT}")
