# Fails when a folder's sources include a folder it may not use, or a part of their own folder on
# their own tier or above (LY_INSIDE_<folder>). Reads the table the configure step wrote
# (LY_LAYER_TABLE) and scans the tree under LY_LAYER_ROOT; run at configure time and, with
# `cmake -P`, at the start of every build.

cmake_minimum_required(VERSION 3.25)
include(${LY_LAYER_TABLE})

# The part of AFolder a file belongs to (APath below AFolder): its subfolder, "./Name" when the
# folder's tiers name its unit, else ".".
function(ly_inside_part folder path out)
  if(path MATCHES "^([^/]+)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "\\.[^.]*$" "" unit "${path}")
  if(DEFINED ly_tier_${folder}_./${unit})
    set(${out} ./${unit} PARENT_SCOPE)
  else()
    set(${out} . PARENT_SCOPE)
  endif()
endfunction()

function(ly_inside_name part out)
  if(part STREQUAL ".")
    set(${out} "the folder's own files" PARENT_SCOPE)
  elseif(part MATCHES "^\\./(.*)")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "${part}/" PARENT_SCOPE)
  endif()
endfunction()

set(ly_layer_faults "")
foreach(ly_folder ${LY_CHECKED_FOLDERS})
  # The tier of each part inside the folder (ly_tier_<folder>_<part>).
  string(REPLACE "<" ";" ly_tiers "${LY_INSIDE_${ly_folder}}")
  set(ly_index 0)
  foreach(ly_tier IN LISTS ly_tiers)
    string(REGEX MATCHALL "[^ \t]+" ly_parts "${ly_tier}")
    foreach(ly_part ${ly_parts})
      set(ly_tier_${ly_folder}_${ly_part} ${ly_index})
    endforeach()
    math(EXPR ly_index "${ly_index} + 1")
  endforeach()
  file(GLOB_RECURSE ly_sources
       ${LY_LAYER_ROOT}/${ly_folder}/*.h ${LY_LAYER_ROOT}/${ly_folder}/*.hpp
       ${LY_LAYER_ROOT}/${ly_folder}/*.cpp ${LY_LAYER_ROOT}/${ly_folder}/*.cc
       ${LY_LAYER_ROOT}/${ly_folder}/*.c)
  foreach(ly_source ${ly_sources})
    file(RELATIVE_PATH ly_where ${LY_LAYER_ROOT} ${ly_source})
    if(LY_INSIDE_${ly_folder})
      file(RELATIVE_PATH ly_below ${LY_LAYER_ROOT}/${ly_folder} ${ly_source})
      ly_inside_part(${ly_folder} ${ly_below} ly_own_part)
      if(NOT DEFINED ly_tier_${ly_folder}_${ly_own_part})
        ly_inside_name(${ly_own_part} ly_own_name)
        string(APPEND ly_layer_faults
               "  ${ly_where}: belongs to no tier of ${ly_folder}/ (${LY_INSIDE_${ly_folder}}): "
               "add ${ly_own_name} to LY_LAYER_INSIDE_${ly_folder}\n")
        continue()
      endif()
    endif()
    file(STRINGS ${ly_source} ly_lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z0-9_]+/")
    foreach(ly_line ${ly_lines})
      string(REGEX MATCH "\"([A-Za-z0-9_]+)/([^\"]*)\"" ly_match "${ly_line}")
      set(ly_used ${CMAKE_MATCH_1})
      set(ly_header "${CMAKE_MATCH_1}/${CMAKE_MATCH_2}")
      if(ly_used STREQUAL ly_folder AND LY_INSIDE_${ly_folder})
        ly_inside_part(${ly_folder} ${CMAKE_MATCH_2} ly_used_part)
        if(NOT ly_used_part STREQUAL ly_own_part)
          set(ly_used_tier "${ly_tier_${ly_folder}_${ly_used_part}}")
          if(ly_used_tier STREQUAL "" OR NOT ly_used_tier LESS "${ly_tier_${ly_folder}_${ly_own_part}}")
            ly_inside_name(${ly_own_part} ly_own_name)
            ly_inside_name(${ly_used_part} ly_used_name)
            string(APPEND ly_layer_faults
                   "  ${ly_where}: includes \"${ly_header}\": inside ${ly_folder}/, ${ly_own_name} may not "
                   "use ${ly_used_name} (tiers, lowest first: ${LY_INSIDE_${ly_folder}})\n")
          endif()
        endif()
        continue()
      endif()
      # Only project folders are layers; anything else is a library's own subfolder.
      if(NOT ly_used IN_LIST LY_ALL_FOLDERS OR ly_used IN_LIST LY_ALLOWED_${ly_folder}
         OR ly_header IN_LIST LY_ALSO_${ly_folder})
        continue()
      endif()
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
