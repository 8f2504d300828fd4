file(READ ${INPUT} Hex HEX)
string(LENGTH "${Hex}" HexLength)
math(EXPR Size "${HexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," Bytes "${Hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" Bytes "${Bytes}")
file(WRITE ${OUTPUT} "// Generated from ${NAME}; do not edit.\n#include \"toolkit/LayoutReader.h\"\n\n"
  "namespace {\nconst unsigned char Data[] = {\n${Bytes}0x00};\n}  // namespace\n\n"
  "extern const tk::TLayoutResource ${SYMBOL};\n"
  "const tk::TLayoutResource ${SYMBOL}{\"${NAME}\", reinterpret_cast<const char*>(Data), ${Size}};\n")
