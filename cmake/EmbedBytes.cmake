# Writes one file as a C++ byte array (invoked by quor_embed_binary).
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}" "// Generated from ${IN}; do not edit.\nnamespace ${NS} {\nextern const unsigned char ${SYM}[];\nextern const unsigned long ${SYM}_size;\nconst unsigned char ${SYM}[] = {\n${bytes}\n};\nconst unsigned long ${SYM}_size = ${size};\n}\n")
