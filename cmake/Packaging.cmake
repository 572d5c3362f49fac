# The release packages: the plug-in with INSTALL.txt, the parameter guide as one HTML page
# with its pictures, CHANGELOG.md and the notices of the libraries linked in, as
# QuorPlixet-<version>-windows-x64.zip or QuorPlixet-<version>-linux-x86_64.tar.gz.
# scripts/package.sh builds the target package-files, then runs cpack; the files are made
# only then, so a build that packages nothing needs neither pandoc nor dpkg.
if(WIN32)
  set(QUOR_PACKAGE_PLATFORM windows-x64)
  set(QUOR_PACKAGE_GENERATOR ZIP)
  set(QUOR_INSTALL_TEXT "${PROJECT_SOURCE_DIR}/packaging/INSTALL-windows.txt.in")
  # Notepad and every Windows editor read CR LF.
  set(QUOR_INSTALL_NEWLINES CRLF)
else()
  set(QUOR_PACKAGE_PLATFORM linux-x86_64)
  set(QUOR_PACKAGE_GENERATOR TGZ)
  set(QUOR_INSTALL_TEXT "${PROJECT_SOURCE_DIR}/packaging/INSTALL-linux.txt.in")
  set(QUOR_INSTALL_NEWLINES UNIX)
endif()
set(QUOR_PACKAGE_NAME "QuorPlixet-${PROJECT_VERSION}-${QUOR_PACKAGE_PLATFORM}")
set(QUOR_PACKAGE_FILES "${CMAKE_BINARY_DIR}/package-files")
set(QUOR_PLUGIN_FILE_NAME "QuorPlixet${CMAKE_SHARED_LIBRARY_SUFFIX}")

configure_file("${QUOR_INSTALL_TEXT}" "${QUOR_PACKAGE_FILES}/INSTALL.txt" @ONLY NEWLINE_STYLE ${QUOR_INSTALL_NEWLINES})

# ---- The guide: docs/parameters.md and its pictures as one self-contained page ----------
find_program(QUOR_PANDOC pandoc)
set(QUOR_GUIDE_HTML "${QUOR_PACKAGE_FILES}/Guide.html")
file(GLOB QUOR_GUIDE_PICTURES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/docs/guide/*.png")
if(QUOR_PANDOC)
  # pandoc 2.19 renamed --self-contained to --embed-resources --standalone (Debian 12 has 2.17).
  execute_process(COMMAND "${QUOR_PANDOC}" --version OUTPUT_VARIABLE pandoc_version)
  string(REGEX MATCH "^pandoc[^ ]* ([0-9]+)\\.([0-9]+)" pandoc_version "${pandoc_version}")
  if(CMAKE_MATCH_1 GREATER 2 OR (CMAKE_MATCH_1 EQUAL 2 AND CMAKE_MATCH_2 GREATER_EQUAL 19))
    set(QUOR_PANDOC_EMBED --embed-resources --standalone)
  else()
    set(QUOR_PANDOC_EMBED --self-contained)
  endif()
  # The guide's first heading becomes the page's title; pictures are read from docs/.
  set(QUOR_GUIDE_COMMAND "${QUOR_PANDOC}" "${PROJECT_SOURCE_DIR}/docs/parameters.md" --from gfm --to html5
      ${QUOR_PANDOC_EMBED} --shift-heading-level-by=-1 --toc --toc-depth=2
      "--resource-path=${PROJECT_SOURCE_DIR}/docs" "--metadata=pagetitle:Quor Plixet ${PROJECT_VERSION}: the parameter guide" --metadata=lang:en
      "--metadata=subtitle:Version ${PROJECT_VERSION}"
      --output "${QUOR_GUIDE_HTML}")
else()
  set(QUOR_GUIDE_COMMAND ${CMAKE_COMMAND} -E echo
      "package-files: the guide needs pandoc (apt-get install pandoc, or bash scripts/setup.sh)"
      COMMAND ${CMAKE_COMMAND} -E false)
endif()
add_custom_command(OUTPUT "${QUOR_GUIDE_HTML}"
  COMMAND ${QUOR_GUIDE_COMMAND}
  DEPENDS "${PROJECT_SOURCE_DIR}/docs/parameters.md" ${QUOR_GUIDE_PICTURES}
  COMMENT "The guide as one page: ${QUOR_GUIDE_HTML}" VERBATIM)

# ---- Third-party notices from the link map, ldd and Debian's copyright files ------------
# Third-party code compiled into our own objects: "object file name|file it comes from",
# the file being one a Debian package owns (its copyright file is the notice) or a Debian
# copyright file itself.
set(QUOR_COMPILED_IN "")
find_file(QUOR_STB_IMAGE_H stb/stb_image.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(QUOR_STB_IMAGE_H)
  list(APPEND QUOR_COMPILED_IN "PngDecode.cpp|${QUOR_STB_IMAGE_H}")
endif()
if(WIN32)
  # GLEW is built from Debian's source package, whose debian/copyright comes with it.
  list(APPEND QUOR_COMPILED_IN "glew.c|${QUOR_GLEW_DIR}/debian/copyright")
endif()
set(QUOR_NOTICES "${QUOR_PACKAGE_FILES}/THIRD-PARTY-NOTICES.txt")
set(QUOR_NOTICES_CONFIG "${CMAKE_BINARY_DIR}/notices-config.cmake")
file(GENERATE OUTPUT "${QUOR_NOTICES_CONFIG}" CONTENT
"set(PRODUCT \"Quor Plixet ${PROJECT_VERSION}\")
set(PLUGIN \"$<TARGET_FILE:QuorPlixet>\")
set(MAP \"${QUOR_PLUGIN_LINK_MAP}\")
set(OUT \"${QUOR_NOTICES}\")
set(OWN_DIRS \"${PROJECT_SOURCE_DIR};${CMAKE_BINARY_DIR}\")
set(COMPILED_IN \"${QUOR_COMPILED_IN}\")
set(DYNAMIC \"$<IF:$<BOOL:${WIN32}>,windows,ldd>\")
set(OBJDUMP \"${CMAKE_OBJDUMP}\")
")
add_custom_command(OUTPUT "${QUOR_NOTICES}"
  COMMAND ${CMAKE_COMMAND} -DCONFIG=${QUOR_NOTICES_CONFIG} -P "${QUOR_CMAKE_DIR}/Notices.cmake"
  DEPENDS QuorPlixet "${QUOR_CMAKE_DIR}/Notices.cmake" "${QUOR_NOTICES_CONFIG}"
  COMMENT "Third-party notices of ${QUOR_PLUGIN_FILE_NAME}" VERBATIM)

add_custom_command(OUTPUT "${QUOR_PACKAGE_FILES}/CHANGELOG.md"
  COMMAND ${CMAKE_COMMAND} -DVERSION=${PROJECT_VERSION} -DCHANGELOG=${PROJECT_SOURCE_DIR}/CHANGELOG.md
          -P "${QUOR_CMAKE_DIR}/CheckChangelog.cmake"
  COMMAND ${CMAKE_COMMAND} -E copy "${PROJECT_SOURCE_DIR}/CHANGELOG.md" "${QUOR_PACKAGE_FILES}/CHANGELOG.md"
  DEPENDS "${PROJECT_SOURCE_DIR}/CHANGELOG.md" VERBATIM)

add_custom_target(package-files
  DEPENDS QuorPlixet "${QUOR_GUIDE_HTML}" "${QUOR_NOTICES}" "${QUOR_PACKAGE_FILES}/CHANGELOG.md")

# ---- What the package holds: one folder, the plug-in at its top ---------------------------
# A component of its own, left out of a plain cmake --install: that keeps installing the
# plug-in alone into the host's folder (the component "plugin").
# As a target, so that cpack strips it; the DLL's import library stays behind.
install(TARGETS QuorPlixet
        RUNTIME DESTINATION . COMPONENT release EXCLUDE_FROM_ALL
        LIBRARY DESTINATION . COMPONENT release EXCLUDE_FROM_ALL
        ARCHIVE DESTINATION . COMPONENT import-library EXCLUDE_FROM_ALL)
install(FILES "${QUOR_PACKAGE_FILES}/INSTALL.txt" "${QUOR_GUIDE_HTML}" "${QUOR_PACKAGE_FILES}/CHANGELOG.md"
              "${QUOR_NOTICES}"
        DESTINATION . COMPONENT release EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME QuorPlixet)
set(CPACK_PACKAGE_VENDOR "Quor Plixet")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "${QUOR_PACKAGE_NAME}")
set(CPACK_GENERATOR "${QUOR_PACKAGE_GENERATOR}")
# Only the component "release" (build folder; project; component; folder in the package).
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};QuorPlixet;release;/")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# No symbol table in what a performer installs: the build tree keeps the plug-in as linked.
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
