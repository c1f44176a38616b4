# Writes a C++ source holding the bytes of INPUT as `std::span<const std::uint8_t> FUNCTION()`
# in namespace ve::app. Run with: cmake -DINPUT=… -DOUTPUT=… -DFUNCTION=… -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# One line per 32 bytes keeps the generated file readable.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"#include <cstdint>\n#include <span>\n\nnamespace ve::app {\n\nnamespace {\nconst std::uint8_t kBytes[${size}] = {\n${bytes}\n};\n}  // namespace\n\nstd::span<const std::uint8_t> ${FUNCTION}() { return kBytes; }\n\n}  // namespace ve::app\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
