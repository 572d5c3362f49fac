# Writes one GLSL file as a C++ raw string constant (invoked by quor_embed_glsl).
file(READ "${IN}" text)
string(FIND "${text}" ")glsl\"" bad)
if(NOT bad EQUAL -1)
  message(FATAL_ERROR "${IN} contains the raw-string terminator )glsl\"")
endif()
file(WRITE "${OUT}" "// Generated from ${IN}; do not edit.\nnamespace ${NS} {\nextern const char* const ${SYM};\nconst char* const ${SYM} = R\"glsl(${text})glsl\";\n}\n")
