# Tests of the layers that build for Linux and Windows alike, on doctest (Debian's doctest-dev): one source,
# run natively on Linux and under Wine for Windows. doctest is a single header; it is copied into the build
# tree, so a cross build does not put the host's /usr/include on its include path.
set(NIMBREL_DOCTEST_HEADER /usr/include/doctest/doctest.h CACHE FILEPATH "doctest's header (package doctest-dev)")
if(NOT EXISTS "${NIMBREL_DOCTEST_HEADER}")
  message(FATAL_ERROR "${NIMBREL_DOCTEST_HEADER} is missing (Debian package doctest-dev)")
endif()
configure_file("${NIMBREL_DOCTEST_HEADER}" "${CMAKE_BINARY_DIR}/doctest/include/doctest/doctest.h" COPYONLY)

add_library(doctest_main STATIC "${PROJECT_SOURCE_DIR}/tests/support/doctestMain.cpp")
target_include_directories(doctest_main SYSTEM PUBLIC "${CMAKE_BINARY_DIR}/doctest/include")

# nimbrel_add_shared_test(name SOURCES ... LIBS ...): a doctest executable and its ctest test; for Windows it
# runs under CMAKE_CROSSCOMPILING_EMULATOR (Wine).
function(nimbrel_add_shared_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} doctest_main)
  add_test(NAME ${name} COMMAND ${name})
  if(COMMAND nimbrel_check_windows_imports)
    nimbrel_check_windows_imports(${name})
  endif()
endfunction()
