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
    # Every include, quoted or in angle brackets: a project folder named in either form is a
    # layer. A quoted path that climbs with ".." is taken from the including file's folder, where
    # the compiler looks first; one in angle brackets from the top of the tree.
    file(STRINGS ${ly_source} ly_lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    get_filename_component(ly_source_dir ${ly_source} DIRECTORY)
    foreach(ly_line ${ly_lines})
      if(NOT ly_line MATCHES "^[ \t]*#[ \t]*include[ \t]*(\"[^\"]*\"|<[^>]*>)")
        continue()
      endif()
      set(ly_written "${CMAKE_MATCH_1}")
      string(REGEX REPLACE "^.(.*).$" "\\1" ly_header "${ly_written}")
      if(ly_header MATCHES "(^|/)\\.\\.(/|$)")
        set(ly_base ${LY_LAYER_ROOT})
        if(ly_written MATCHES "^\"")
          set(ly_base ${ly_source_dir})
        elseif(NOT ly_header MATCHES "^([A-Za-z0-9_]+)/" OR NOT CMAKE_MATCH_1 IN_LIST LY_ALL_FOLDERS)
          continue()
        endif()
        # Every target sees the top of the tree, so the project's own headers are named from
        # there: a path with ".." says one thing to the reader and may find another.
        get_filename_component(ly_resolved "${ly_header}" ABSOLUTE BASE_DIR ${ly_base})
        set(ly_header "")
        string(FIND "${ly_resolved}" "${LY_LAYER_ROOT}/" ly_at)
        if(ly_at EQUAL 0)
          file(RELATIVE_PATH ly_header ${LY_LAYER_ROOT} ${ly_resolved})
        endif()
        if(ly_header)
          set(ly_instead " (\"${ly_header}\")")
        else()
          set(ly_instead "")
        endif()
        string(APPEND ly_layer_faults
               "  ${ly_where}: includes ${ly_written}: name the header from the top of the tree${ly_instead}, "
               "without \"..\"\n")
      endif()
      if(NOT ly_header MATCHES "^([A-Za-z0-9_]+)/(.*)")
        continue()
      endif()
      set(ly_used ${CMAKE_MATCH_1})
      set(ly_below_used "${CMAKE_MATCH_2}")
      if(ly_used STREQUAL ly_folder AND LY_INSIDE_${ly_folder})
        ly_inside_part(${ly_folder} ${ly_below_used} ly_used_part)
        if(NOT ly_used_part STREQUAL ly_own_part)
          set(ly_used_tier "${ly_tier_${ly_folder}_${ly_used_part}}")
          if(ly_used_tier STREQUAL "" OR NOT ly_used_tier LESS "${ly_tier_${ly_folder}_${ly_own_part}}")
            ly_inside_name(${ly_own_part} ly_own_name)
            ly_inside_name(${ly_used_part} ly_used_name)
            string(APPEND ly_layer_faults
                   "  ${ly_where}: includes ${ly_written}: inside ${ly_folder}/, ${ly_own_name} may not "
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
               "  ${ly_where}: includes ${ly_written}, but ${LY_TARGET_${ly_folder}} does not link "
               "ly_${ly_used}: add it to the folder's DEPS\n")
      else()
        string(APPEND ly_layer_faults
               "  ${ly_where}: includes ${ly_written}: ${ly_folder}/ may not use ${ly_used}/ "
               "(folders it may use: ${LY_ALLOWED_${ly_folder}})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(ly_layer_faults)
  message(FATAL_ERROR "Includes across the layers of the tree (see cmake/LyraboxLayers.cmake):\n"
                      "${ly_layer_faults}")
endif()
