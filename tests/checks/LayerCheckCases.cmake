# The layer check (cmake/CheckLayers.cmake) against one small tree per case: each case is a file
# with one include line, and the faults the check must name for it (none: it passes).
#   cmake -DLY_CHECK_SCRIPT=<CheckLayers.cmake> -DLY_WORK=<scratch folder> -P LayerCheckCases.cmake
cmake_minimum_required(VERSION 3.25)

# The layers of the cases: model/ over foundation/; readers/ over model/ but not linking device/;
# device/ with tiers inside (drives, then its own files, then ios and ipod).
set(ly_table "set(LY_CHECKED_FOLDERS \"foundation;model;device;readers\")
set(LY_ALL_FOLDERS \"foundation;model;device;readers\")
set(LY_ALLOWED_foundation \"foundation\")
set(LY_ALLOWED_model \"model;foundation\")
set(LY_ALLOWED_device \"device;model;foundation\")
set(LY_ALLOWED_readers \"readers;model;foundation\")
set(LY_UNLINKED_readers \"device\")
set(LY_TARGET_readers \"ly_readers\")
set(LY_INSIDE_device \"drives < . < ios ipod\")
")

# Case: <file>|<include line>|<fault>|<fault>...  A fault is a piece of the line the check prints.
set(ly_cases
  "model/A.cpp|#include \"foundation/B.h\""
  "model/A.cpp|#include <foundation/B.h>"
  "model/A.cpp|#include \"model/B.h\""
  "model/A.cpp|#include <sys/stat.h>"
  "model/A.cpp|#include <QString>"
  "model/A.cpp|#include \"readers/B.h\"|includes \"readers/B.h\": model/ may not use readers/"
  "model/A.cpp|#include <readers/B.h>|includes <readers/B.h>: model/ may not use readers/"
  "model/A.cpp|  #  include   <readers/B.h>|includes <readers/B.h>: model/ may not use readers/"
  "model/A.cpp|#include \"../readers/B.h\"|includes \"../readers/B.h\": name the header from the top of the tree (\"readers/B.h\")|includes \"../readers/B.h\": model/ may not use readers/"
  "model/sub/A.h|#include \"../../readers/B.h\"|name the header from the top of the tree (\"readers/B.h\")|model/ may not use readers/"
  "model/A.cpp|#include \"../foundation/B.h\"|includes \"../foundation/B.h\": name the header from the top of the tree (\"foundation/B.h\"), without \"..\""
  "model/A.cpp|#include \"./../model/B.h\"|name the header from the top of the tree (\"model/B.h\")"
  "model/A.cpp|#include \"../../elsewhere/B.h\"|includes \"../../elsewhere/B.h\": name the header from the top of the tree, without \"..\""
  "model/A.cpp|#include <foundation/../readers/B.h>|name the header from the top of the tree (\"readers/B.h\")|includes <foundation/../readers/B.h>: model/ may not use readers/"
  "readers/A.cpp|#include <device/B.h>|includes <device/B.h>, but ly_readers does not link ly_device"
  "device/ios/A.cpp|#include \"device/drives/B.h\""
  "device/ios/A.cpp|#include <device/ipod/B.h>|includes <device/ipod/B.h>: inside device/, ios/ may not use ipod/"
  "device/ios/A.cpp|#include \"../ipod/B.h\"|name the header from the top of the tree (\"device/ipod/B.h\")|includes \"../ipod/B.h\": inside device/, ios/ may not use ipod/"
  "device/drives/A.cpp|#include \"../B.h\"|name the header from the top of the tree (\"device/B.h\")|inside device/, drives/ may not use the folder's own files"
)

set(ly_failures "")
set(ly_index 0)
foreach(ly_case IN LISTS ly_cases)
  string(REPLACE "|" ";" ly_fields "${ly_case}")
  list(POP_FRONT ly_fields ly_file ly_include)
  set(ly_root ${LY_WORK}/case-${ly_index})
  file(REMOVE_RECURSE ${ly_root})
  file(WRITE ${ly_root}/${ly_file} "${ly_include}\n")
  file(WRITE ${LY_WORK}/table-${ly_index}.cmake "${ly_table}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DLY_LAYER_TABLE=${LY_WORK}/table-${ly_index}.cmake
                          -DLY_LAYER_ROOT=${ly_root} -P ${LY_CHECK_SCRIPT}
                  RESULT_VARIABLE ly_result OUTPUT_VARIABLE ly_output ERROR_VARIABLE ly_output)
  set(ly_what "${ly_file}: ${ly_include}")
  list(LENGTH ly_fields ly_expected)
  if(ly_expected EQUAL 0 AND NOT ly_result EQUAL 0)
    string(APPEND ly_failures "${ly_what}\n  passes, but the check failed:\n${ly_output}\n")
  elseif(ly_expected GREATER 0 AND ly_result EQUAL 0)
    string(APPEND ly_failures "${ly_what}\n  fails, but the check passed\n")
  endif()
  # Each fault once, and no other: the check prints one line per fault, naming the file.
  string(REPLACE ";" "," ly_flat "\n${ly_output}")
  string(REGEX MATCHALL "\n *${ly_file}: [^\n]*" ly_lines "${ly_flat}")
  list(LENGTH ly_lines ly_printed)
  if(NOT ly_printed EQUAL ly_expected)
    string(APPEND ly_failures "${ly_what}\n  ${ly_expected} faults expected, the check printed:\n${ly_output}\n")
  endif()
  foreach(ly_fault IN LISTS ly_fields)
    string(FIND "${ly_output}" "${ly_file}: ${ly_fault}" ly_at)
    if(ly_at LESS 0)
      string(FIND "${ly_output}" "${ly_fault}" ly_at)
    endif()
    if(ly_at LESS 0)
      string(APPEND ly_failures "${ly_what}\n  expected: ${ly_fault}\n  printed:\n${ly_output}\n")
    endif()
  endforeach()
  math(EXPR ly_index "${ly_index} + 1")
endforeach()

if(ly_failures)
  message(FATAL_ERROR "Layer check cases that went wrong:\n${ly_failures}")
endif()
message(STATUS "Layer check: ${ly_index} cases as expected")
