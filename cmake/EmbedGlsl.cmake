# quor_embed_glsl(<target> NAMESPACE <ns> FILES <a.glsl> ...)
# Turns GLSL files into C++ string constants at build time. Each file becomes
#   extern const char* const <ns>::<name>;   (name = file name with '.' -> '_')
# declared in the generated header "<target>_glsl.h" on the target's include path.
function(quor_embed_glsl target)
  cmake_parse_arguments(E "" "NAMESPACE" "FILES" ${ARGN})
  set(outdir "${CMAKE_CURRENT_BINARY_DIR}/glsl_${target}")
  set(header "${outdir}/${target}_glsl.h")
  set(sources "")
  set(decls "")
  foreach(f ${E_FILES})
    get_filename_component(abs "${f}" ABSOLUTE)
    get_filename_component(name "${f}" NAME)
    string(MAKE_C_IDENTIFIER "${name}" sym)
    set(out "${outdir}/${sym}.cpp")
    add_custom_command(
      OUTPUT "${out}"
      COMMAND ${CMAKE_COMMAND} -DIN=${abs} -DOUT=${out} -DNS=${E_NAMESPACE} -DSYM=${sym}
              -P "${QUOR_CMAKE_DIR}/EmbedOne.cmake"
      DEPENDS "${abs}" "${QUOR_CMAKE_DIR}/EmbedOne.cmake"
      COMMENT "Embedding ${name}" VERBATIM)
    list(APPEND sources "${out}")
    string(APPEND decls "extern const char* const ${sym};\n")
  endforeach()
  file(MAKE_DIRECTORY "${outdir}")
  set(content "// Generated from GLSL files; do not edit.\n#pragma once\nnamespace ${E_NAMESPACE} {\n${decls}}\n")
  if(EXISTS "${header}")
    file(READ "${header}" old)
  else()
    set(old "")
  endif()
  if(NOT old STREQUAL content)
    file(WRITE "${header}" "${content}")
  endif()
  target_sources(${target} PRIVATE ${sources})
  target_include_directories(${target} PUBLIC "${outdir}")
endfunction()
