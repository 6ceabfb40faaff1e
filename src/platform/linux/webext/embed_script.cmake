# Writes the bytes of IN as a C++ array (NUL-terminated) into OUT.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT}.tmp
"// Generated from ${IN}. Do not edit.\nnamespace velmora::webext {\nextern const unsigned char kBridgeScript[];\nextern const unsigned long kBridgeScriptSize;\nconst unsigned char kBridgeScript[] = {${bytes}0x00};\nconst unsigned long kBridgeScriptSize = ${size};\n}\n")
file(RENAME ${OUT}.tmp ${OUT})
