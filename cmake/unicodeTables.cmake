# Writes the Unicode tables that folding and normalising names need, as C++ arrays, from the Unicode
# Character Database files Debian's unicode-data package installs. Run at build time:
#   cmake -DUNICODE_DIR=/usr/share/unicode -DOUTPUT=unicodeTables.inc -P unicodeTables.cmake
# Only the properties the code uses are taken, each line as the file gives it: canonical combining classes
# and canonical decompositions (UnicodeData.txt), the code points that never come out of composition and
# those a quick check cannot pass (DerivedNormalizationProps.txt), and the simple case folding, statuses C
# and S (CaseFolding.txt).
cmake_minimum_required(VERSION 3.25)

foreach(name UnicodeData.txt DerivedNormalizationProps.txt CaseFolding.txt)
  if(NOT EXISTS "${UNICODE_DIR}/${name}")
    message(FATAL_ERROR "${UNICODE_DIR}/${name} is missing (Debian package unicode-data)")
  endif()
endforeach()

set(hex "[0-9A-F]+")
set(out "// Generated from the Unicode Character Database in ${UNICODE_DIR} at build time: do not edit.\n")

file(STRINGS "${UNICODE_DIR}/ReadMe.txt" version REGEX "Version [0-9.]+" LIMIT_COUNT 1)
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" version "${version}")
string(APPEND out "constexpr const char* kUnicodeVersion = \"${version}\";\n")

# code;name;category;combining class;bidi;decomposition;...
file(STRINGS "${UNICODE_DIR}/UnicodeData.txt" lines REGEX "^${hex};[^;]*;[^;]*;[1-9]")
string(APPEND out "constexpr CombiningClass kCombiningClasses[] = {\n")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^(${hex});[^;]*;[^;]*;([0-9]+);.*" "{0x\\1, \\2}," entry "${line}")
  string(APPEND out "${entry}\n")
endforeach()
string(APPEND out "};\n")

# A canonical decomposition has no <tag> and one or two code points.
file(STRINGS "${UNICODE_DIR}/UnicodeData.txt" lines REGEX "^${hex};[^;]*;[^;]*;[^;]*;[^;]*;[0-9A-F]")
string(APPEND out "constexpr Decomposition kDecompositions[] = {\n")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^(${hex});[^;]*;[^;]*;[^;]*;[^;]*;([^;]*);.*" "\\1 \\2" fields "${line}")
  string(REPLACE " " ";" fields "${fields}")
  list(LENGTH fields n)
  list(GET fields 0 code)
  list(GET fields 1 first)
  if(n EQUAL 2)
    string(APPEND out "{0x${code}, 0x${first}, 0},\n")
  elseif(n EQUAL 3)
    list(GET fields 2 second)
    string(APPEND out "{0x${code}, 0x${first}, 0x${second}},\n")
  else()
    message(FATAL_ERROR "a canonical decomposition of more than two code points: ${line}")
  endif()
endforeach()
string(APPEND out "};\n")

# first..last ; property
function(append_ranges property array)
  file(STRINGS "${UNICODE_DIR}/DerivedNormalizationProps.txt" lines REGEX "^${hex}(\\.\\.${hex})? +; ${property}")
  string(APPEND out "constexpr CodeRange ${array}[] = {\n")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^(${hex})(\\.\\.(${hex}))?" range "${line}")
    set(first "${CMAKE_MATCH_1}")
    set(last "${CMAKE_MATCH_3}")
    if(last STREQUAL "")
      set(last "${first}")
    endif()
    string(APPEND out "{0x${first}, 0x${last}},\n")
  endforeach()
  string(APPEND out "};\n")
  set(out "${out}" PARENT_SCOPE)
endfunction()
append_ranges("Full_Composition_Exclusion" kCompositionExclusions)
append_ranges("NFC_QC; [NM]" kNfcQuickCheckFails)

# code; status; mapping; # name
file(STRINGS "${UNICODE_DIR}/CaseFolding.txt" lines REGEX "^${hex}; [CS]; ${hex};")
string(APPEND out "constexpr SimpleFold kSimpleFolds[] = {\n")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^(${hex}); [CS]; (${hex});.*" "{0x\\1, 0x\\2}," entry "${line}")
  string(APPEND out "${entry}\n")
endforeach()
string(APPEND out "};\n")

# Rewritten only when it changes, so a rebuild recompiles nothing.
file(WRITE "${OUTPUT}.tmp" "${out}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
