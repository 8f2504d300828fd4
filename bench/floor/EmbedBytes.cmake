# cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=Name -P EmbedBytes.cmake: the file's bytes as an array.
file(READ ${INPUT} Hex HEX)
string(LENGTH "${Hex}" HexLength)
math(EXPR Size "${HexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," Bytes "${Hex}")
file(WRITE ${OUTPUT} "extern const unsigned char ${SYMBOL}[] = {${Bytes}};\nextern const unsigned long ${SYMBOL}Size = ${Size};\n")
