# quor_embed_binary(<target> NAMESPACE <ns> FILES <a.png> ...)
# Turns files into byte arrays at build time. Each file becomes
#   extern const unsigned char <ns>::<name>[];  extern const unsigned long <ns>::<name>_size;
# (name = file name with '.' -> '_') declared in the generated header "<target>_data.h".
function(quor_embed_binary target)
  cmake_parse_arguments(E "" "NAMESPACE" "FILES" ${ARGN})
  set(outdir "${CMAKE_CURRENT_BINARY_DIR}/data_${target}")
  set(header "${outdir}/${target}_data.h")
  set(decls "")
  foreach(f ${E_FILES})
    get_filename_component(abs "${f}" ABSOLUTE)
    get_filename_component(name "${f}" NAME)
    string(MAKE_C_IDENTIFIER "${name}" sym)
    set(out "${outdir}/${sym}.cpp")
    add_custom_command(
      OUTPUT "${out}"
      COMMAND ${CMAKE_COMMAND} -DIN=${abs} -DOUT=${out} -DNS=${E_NAMESPACE} -DSYM=${sym}
              -P "${QUOR_CMAKE_DIR}/EmbedBytes.cmake"
      DEPENDS "${abs}" "${QUOR_CMAKE_DIR}/EmbedBytes.cmake"
      COMMENT "Embedding ${name}" VERBATIM)
    target_sources(${target} PRIVATE "${out}")
    string(APPEND decls "extern const unsigned char ${sym}[];\nextern const unsigned long ${sym}_size;\n")
  endforeach()
  file(MAKE_DIRECTORY "${outdir}")
  set(content "// Generated from data files; do not edit.\n#pragma once\nnamespace ${E_NAMESPACE} {\n${decls}}\n")
  if(EXISTS "${header}")
    file(READ "${header}" old)
  else()
    set(old "")
  endif()
  if(NOT old STREQUAL content)
    file(WRITE "${header}" "${content}")
  endif()
  target_include_directories(${target} PUBLIC "${outdir}")
endfunction()
