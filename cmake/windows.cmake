# The Windows build (cross-compiled with cmake/mingw-w64-x86_64.cmake, run by scripts/windows): the layers
# that need no toolkit, from the same source lists as on Linux, and their shared tests, run under Wine.
# Windows targets and their tests are added at the end of this file.

add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE)

# Tests run under Wine with a prefix of their own inside the build tree; scripts/windows makes it and keeps a
# wineserver up for the run. The wrapper sets the locale Wine needs for names beyond ASCII, whatever the
# caller's is.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(NIMBREL_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/wineRun.in" "${CMAKE_BINARY_DIR}/wine-run" @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run")
endif()

# A program must need only the DLLs Windows ships: a test per executable reads its import table.
set(NIMBREL_WINDOWS_DLLS
    "KERNEL32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+|ntdll|ADVAPI32|USER32|GDI32|SHELL32|ole32|OLEAUT32"
    "|COMCTL32|COMDLG32|UxTheme|dwmapi|bcrypt|SHLWAPI|VERSION|WS2_32|IMM32|Secur32|CRYPT32")
string(JOIN "" NIMBREL_WINDOWS_DLLS ${NIMBREL_WINDOWS_DLLS})
function(nimbrel_check_windows_imports target)
  add_test(NAME ${target}_imports
           COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DFILE=$<TARGET_FILE:${target}>
                   "-DALLOWED=${NIMBREL_WINDOWS_DLLS}" -P ${PROJECT_SOURCE_DIR}/cmake/checkImports.cmake)
endfunction()

include(${PROJECT_SOURCE_DIR}/cmake/sharedTests.cmake)

add_subdirectory(src/text)
add_subdirectory(src/fsops)
add_subdirectory(src/jet)
add_subdirectory(tools/jetwrite)
add_subdirectory(src/cleanup)
add_subdirectory(src/control)
add_subdirectory(src/ui) # the log's lines only
add_subdirectory(src/win)
if(BUILD_TESTING)
  add_subdirectory(tests/support)
  add_subdirectory(tests/text)
  add_subdirectory(tests/fsops)
  add_subdirectory(tests/cleanup)
  add_subdirectory(tests/jet)
  add_subdirectory(tests/win)
endif()
