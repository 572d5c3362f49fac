# cmake -DVERSION=X.Y.Z -DCHANGELOG=CHANGELOG.md -P CheckChangelog.cmake
# Fails unless the changelog's newest entry (its first "## " heading, in the keep-a-changelog
# form "## [X.Y.Z] - YYYY-MM-DD") is VERSION: a release whose notes describe another one
# misleads every performer who reads them.
cmake_minimum_required(VERSION 3.16)
if(NOT DEFINED VERSION OR NOT DEFINED CHANGELOG)
  message(FATAL_ERROR "usage: cmake -DVERSION=X.Y.Z -DCHANGELOG=FILE -P CheckChangelog.cmake")
endif()
if(NOT EXISTS "${CHANGELOG}")
  message(FATAL_ERROR "changelog: there is no ${CHANGELOG}")
endif()
file(STRINGS "${CHANGELOG}" headings REGEX "^## ")
if(NOT headings)
  message(FATAL_ERROR "changelog: ${CHANGELOG} has no entry (no line starting \"## \")")
endif()
list(GET headings 0 top)
if(NOT top MATCHES "^## \\[([^]]+)\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
  message(FATAL_ERROR "changelog: the newest entry of ${CHANGELOG} is \"${top}\"; "
                      "it should read \"## [${VERSION}] - YYYY-MM-DD\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "changelog: the newest entry of ${CHANGELOG} is version ${CMAKE_MATCH_1}, "
                      "but the build is version ${VERSION} (CMakeLists.txt); add an entry for ${VERSION}")
endif()
message(STATUS "changelog: the newest entry is ${VERSION}, the version built")
