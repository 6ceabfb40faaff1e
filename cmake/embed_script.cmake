# Writes the bytes of IN as a C++ array (NUL-terminated) into OUT, defining
# <NAMESPACE>::<NAME>[] and <NAMESPACE>::<NAME>Size (the size without the NUL).
# Page scripts stay real .js files that a browser test can load, and are
# compiled in as they are.
#
# usage: cmake -DIN=<file> -DOUT=<file.cpp> -DNAMESPACE=<ns> -DNAME=<identifier> -P embed_script.cmake
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT}.tmp
"// Generated from ${IN}. Do not edit.\nnamespace ${NAMESPACE} {\nextern const unsigned char ${NAME}[];\nextern const unsigned long ${NAME}Size;\nconst unsigned char ${NAME}[] = {${bytes}0x00};\nconst unsigned long ${NAME}Size = ${size};\n}\n")
file(RENAME ${OUT}.tmp ${OUT})
