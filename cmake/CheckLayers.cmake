# Fails when a folder's sources include a folder it may not use. Reads the table the configure
# step wrote (LY_LAYER_TABLE) and scans the tree under LY_LAYER_ROOT; run at configure time and,
# with `cmake -P`, at the start of every build.

cmake_minimum_required(VERSION 3.25)
include(${LY_LAYER_TABLE})

set(ly_layer_faults "")
foreach(ly_folder ${LY_CHECKED_FOLDERS})
  file(GLOB_RECURSE ly_sources
       ${LY_LAYER_ROOT}/${ly_folder}/*.h ${LY_LAYER_ROOT}/${ly_folder}/*.hpp
       ${LY_LAYER_ROOT}/${ly_folder}/*.cpp ${LY_LAYER_ROOT}/${ly_folder}/*.cc
       ${LY_LAYER_ROOT}/${ly_folder}/*.c)
  foreach(ly_source ${ly_sources})
    file(STRINGS ${ly_source} ly_lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z0-9_]+/")
    foreach(ly_line ${ly_lines})
      string(REGEX MATCH "\"([A-Za-z0-9_]+)/([^\"]*)\"" ly_match "${ly_line}")
      set(ly_used ${CMAKE_MATCH_1})
      set(ly_header "${CMAKE_MATCH_1}/${CMAKE_MATCH_2}")
      # Only project folders are layers; anything else is a library's own subfolder.
      if(NOT ly_used IN_LIST LY_ALL_FOLDERS OR ly_used IN_LIST LY_ALLOWED_${ly_folder}
         OR ly_header IN_LIST LY_ALSO_${ly_folder})
        continue()
      endif()
      file(RELATIVE_PATH ly_where ${LY_LAYER_ROOT} ${ly_source})
      if(ly_used IN_LIST LY_UNLINKED_${ly_folder})
        string(APPEND ly_layer_faults
               "  ${ly_where}: includes \"${ly_header}\", but ${LY_TARGET_${ly_folder}} does not link "
               "ly_${ly_used}: add it to the folder's DEPS\n")
      else()
        string(APPEND ly_layer_faults
               "  ${ly_where}: includes \"${ly_header}\": ${ly_folder}/ may not use ${ly_used}/ "
               "(folders it may use: ${LY_ALLOWED_${ly_folder}})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(ly_layer_faults)
  message(FATAL_ERROR "Includes across the layers of the tree (see cmake/LyraboxLayers.cmake):\n"
                      "${ly_layer_faults}")
endif()
