# quor_embed_glsl(<target> NAMESPACE <ns> FILES <a.glsl> ...)
# Turns GLSL files into C++ string constants at build time. Each file becomes
#   extern const char* const <ns>::<name>;   (name = file name with '.' -> '_')
# declared in the generated header "<target>_glsl.h" on the target's include path.
#
# quor_embed_binary(<target> NAMESPACE <ns> FILES <a.png> ...)
# Turns files into byte arrays at build time. Each file becomes
#   extern const unsigned char <ns>::<name>[];  extern const unsigned long <ns>::<name>_size;
# declared in the generated header "<target>_data.h".
function(quor_embed_glsl target)
  cmake_parse_arguments(E "" "NAMESPACE" "FILES" ${ARGN})
  _quor_embed(${target} glsl EmbedOne.cmake "GLSL files" "${E_NAMESPACE}" "extern const char* const @sym@;\n"
              ${E_FILES})
endfunction()

function(quor_embed_binary target)
  cmake_parse_arguments(E "" "NAMESPACE" "FILES" ${ARGN})
  _quor_embed(${target} data EmbedBytes.cmake "data files" "${E_NAMESPACE}"
              "extern const unsigned char @sym@[];\nextern const unsigned long @sym@_size;\n" ${E_FILES})
endfunction()

# One generated source per file (written by <script> at build time) and one header with
# every declaration, rewritten only when its text changes so that nothing is rebuilt
# for nothing.
function(_quor_embed target kind script from ns declaration)
  set(outdir "${CMAKE_CURRENT_BINARY_DIR}/${kind}_${target}")
  set(header "${outdir}/${target}_${kind}.h")
  set(sources "")
  set(decls "")
  foreach(f ${ARGN})
    get_filename_component(abs "${f}" ABSOLUTE)
    get_filename_component(name "${f}" NAME)
    string(MAKE_C_IDENTIFIER "${name}" sym)
    set(out "${outdir}/${sym}.cpp")
    add_custom_command(
      OUTPUT "${out}"
      COMMAND ${CMAKE_COMMAND} -DIN=${abs} -DOUT=${out} -DNS=${ns} -DSYM=${sym}
              -P "${QUOR_CMAKE_DIR}/${script}"
      DEPENDS "${abs}" "${QUOR_CMAKE_DIR}/${script}"
      COMMENT "Embedding ${name}" VERBATIM)
    list(APPEND sources "${out}")
    string(CONFIGURE "${declaration}" decl @ONLY)
    string(APPEND decls "${decl}")
  endforeach()
  file(MAKE_DIRECTORY "${outdir}")
  set(content "// Generated from ${from}; do not edit.\n#pragma once\nnamespace ${ns} {\n${decls}}\n")
  set(old "")
  if(EXISTS "${header}")
    file(READ "${header}" old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE "${header}" "${content}")
  endif()
  target_sources(${target} PRIVATE ${sources})
  target_include_directories(${target} PUBLIC "${outdir}")
endfunction()
