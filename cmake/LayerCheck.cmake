# quor_layer_check(<layer> FILES <globs...> ALLOW <folders or headers...>)
# The product's layers depend one way: ffgl/ at the bottom, the GL layer, the parts side by
# side, the pipeline, the plug-in; the host's rooms likewise. Each layer names the folders it
# may include from (or single headers, such as ffgl/FFGL.h for the host); an
# #include "folder/..." of anything else stops the configuration, so a new edge against
# the grain (and with it any cycle) fails the build instead of creeping in. Includes without
# a folder are the layer's generated headers. Globs are relative to the repository, which is
# found from this file, so a project configured on its own (host/win) checks the same way.
get_filename_component(QUOR_LAYER_CHECK_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

function(quor_layer_check layer)
  cmake_parse_arguments(L "" "" "FILES;ALLOW" ${ARGN})
  set(globs "")
  foreach(g ${L_FILES})
    list(APPEND globs "${QUOR_LAYER_CHECK_ROOT}/${g}")
  endforeach()
  file(GLOB files CONFIGURE_DEPENDS ${globs})
  foreach(f ${files})
    file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+/[^\"]+\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" path "${line}")
      set(allowed FALSE)
      foreach(a ${L_ALLOW})
        if(path STREQUAL a)
          set(allowed TRUE)
        endif()
        string(FIND "${path}" "${a}/" at)
        if(at EQUAL 0)
          get_filename_component(dir "${path}" DIRECTORY)
          # "framework" allows framework/<file> only: its subfolders are layers of their own.
          if(NOT a STREQUAL "framework" OR dir STREQUAL "framework")
            set(allowed TRUE)
          endif()
        endif()
      endforeach()
      if(NOT allowed)
        file(RELATIVE_PATH rel "${QUOR_LAYER_CHECK_ROOT}" "${f}")
        message(FATAL_ERROR "Layer '${layer}': ${rel} includes \"${path}\", which this layer may not use "
                            "(it may include from: ${L_ALLOW}). Dependencies point down only.")
      endif()
    endforeach()
  endforeach()
endfunction()
