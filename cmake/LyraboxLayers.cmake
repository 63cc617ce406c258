# The layers of the tree, and the check that keeps them.
# Inside a folder, its parts stand in tiers (LY_LAYER_INSIDE_<folder>, lowest first; a part is a subfolder,
# "." the folder's other files or "./Name" one unit of them): a file includes its own part and lower tiers.
#
# Every target sees the project root, so `#include "media/..."` compiles anywhere. What keeps a
# folder from reaching above itself is this check: each folder's sources may include
#   - its own folder,
#   - a folder its layer allows (the table below: only folders beneath it), and
#   - only when that folder's library is among what its own library links (its DEPS, followed
#     through), so a header is never used without the code behind it.
# The check runs when the tree is configured (a wrong include fails the configure) and again as
# the first step of every build, so an include added to an existing file fails the next build.

# Folders lowest first. A folder uses only folders before it, and only those its entry names
# (followed through: ui may use media because media's entry reaches the folders below it).
set(LY_LAYER_ORDER platform foundation model device sqlite backup readers media transfer services ui app
                   setuputil checker)
set(LY_LAYER_USES_platform "")
set(LY_LAYER_USES_foundation platform)
set(LY_LAYER_USES_model foundation)
set(LY_LAYER_USES_device model)
# The SQLite binding and wrapper need only the start-up helpers and the platform.
set(LY_LAYER_USES_sqlite foundation)
set(LY_LAYER_USES_backup device sqlite)
set(LY_LAYER_USES_readers backup)
set(LY_LAYER_USES_media readers)
set(LY_LAYER_USES_transfer media)
set(LY_LAYER_USES_services transfer)
set(LY_LAYER_USES_ui services)
set(LY_LAYER_USES_app ui)
# The installer library stands apart: start-up helpers and the platform only.
set(LY_LAYER_USES_setuputil foundation)
# The update checker: its services, plus the Qt main-thread backend and the progress windows'
# refresh of ui/ (those units, not the forms).
set(LY_LAYER_USES_checker services)
set(LY_LAYER_ALSO_checker "ui/framework/QtMainThreadBackend.h;ui/framework/ProgressRefresh.h")
# The order inside the folders with subfolders. Parts of one tier do not use each other.
#   device/: property lists and drives; the interfaces and bases every kind shares; the three
#   kinds of device; the device manager over them all.
set(LY_LAYER_INSIDE_device "plist drives < . < ios ipod simulated < ./LyDeviceManager")
#   readers/: what every reader shares; the readers of each content kind.
set(LY_LAYER_INSIDE_readers ". < music personal photos")
#   ui/: form bases and the window parts every window shares; small dialogs; the content views;
#   the main window and the device tree over them.
set(LY_LAYER_INSIDE_ui "framework < dialogs < views < main")
# Targets that hold a folder's code when it is not (only) ly_<folder>.
set(LY_LAYER_TARGETS_setuputil ly_setuputil ztlsetup)
set(LY_LAYER_TARGETS_checker ly_checker ly_checker_ui ztlchecker)

# The folders AFolder's layer reaches, itself excluded.
function(ly_layer_reach folder out)
  set(result "")
  set(pending ${LY_LAYER_USES_${folder}})
  while(pending)
    list(POP_FRONT pending next)
    if(NOT next IN_LIST result)
      list(APPEND result ${next})
      list(APPEND pending ${LY_LAYER_USES_${next}})
    endif()
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The project folders whose library ATarget links, followed through the libraries it links.
function(ly_layer_linked target out)
  set(result "")
  set(seen "")
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending next)
    if(next IN_LIST seen OR NOT TARGET ${next})
      continue()
    endif()
    list(APPEND seen ${next})
    get_target_property(type ${next} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${next} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(iface ${next} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND links ${iface})
    endif()
    foreach(link ${links})
      foreach(folder ${LY_LAYER_ORDER})
        set(candidates ly_${folder} ${LY_LAYER_TARGETS_${folder}})
        if(link IN_LIST candidates AND NOT folder IN_LIST result)
          list(APPEND result ${folder})
        endif()
      endforeach()
      list(APPEND pending ${link})
    endforeach()
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Works out, for every folder present, which folders it may include, writes that beside the
# build and checks the sources once; then makes every build start by checking them again.
function(ly_check_layers)
  set(table "# Written by the configure step: folders each folder may include.\n")
  set(all_sources "")
  set(checked "")
  foreach(folder ${LY_LAYER_ORDER})
    if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder})
      continue()
    endif()
    ly_layer_reach(${folder} reach)
    # Where the folder's library exists, what it links narrows what its layer allows.
    set(target "")
    foreach(candidate ly_${folder} ${LY_LAYER_TARGETS_${folder}})
      if(TARGET ${candidate})
        set(target ${candidate})
        break()
      endif()
    endforeach()
    set(allowed ${folder})
    set(unlinked "")
    if(target)
      ly_layer_linked(${target} linked)
      foreach(other ${reach})
        if(other IN_LIST linked)
          list(APPEND allowed ${other})
        else()
          list(APPEND unlinked ${other})
        endif()
      endforeach()
    else()
      list(APPEND allowed ${reach})
    endif()
    string(APPEND table "set(LY_ALLOWED_${folder} \"${allowed}\")\n")
    string(APPEND table "set(LY_UNLINKED_${folder} \"${unlinked}\")\n")
    string(APPEND table "set(LY_ALSO_${folder} \"${LY_LAYER_ALSO_${folder}}\")\n")
    string(APPEND table "set(LY_TARGET_${folder} \"${target}\")\n")
    string(APPEND table "set(LY_INSIDE_${folder} \"${LY_LAYER_INSIDE_${folder}}\")\n")
    list(APPEND checked ${folder})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
         ${PROJECT_SOURCE_DIR}/${folder}/*.h ${PROJECT_SOURCE_DIR}/${folder}/*.hpp
         ${PROJECT_SOURCE_DIR}/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*.cc
         ${PROJECT_SOURCE_DIR}/${folder}/*.c)
    list(APPEND all_sources ${sources})
  endforeach()
  string(APPEND table "set(LY_CHECKED_FOLDERS \"${checked}\")\n")
  string(APPEND table "set(LY_ALL_FOLDERS \"${LY_LAYER_ORDER}\")\n")
  set(table_file ${CMAKE_BINARY_DIR}/generated/LyraboxLayers.cmake)
  file(WRITE ${table_file} "${table}")

  set(LY_LAYER_TABLE ${table_file})
  set(LY_LAYER_ROOT ${PROJECT_SOURCE_DIR})
  include(${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake)

  set(stamp ${CMAKE_BINARY_DIR}/generated/layers.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLY_LAYER_TABLE=${table_file} -DLY_LAYER_ROOT=${PROJECT_SOURCE_DIR}
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${all_sources} ${table_file} ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
    COMMENT "Checking the includes between folders"
    VERBATIM)
  add_custom_target(ly_check_layers DEPENDS ${stamp})
  foreach(folder ${checked})
    foreach(candidate ly_${folder} ${LY_LAYER_TARGETS_${folder}})
      if(TARGET ${candidate})
        add_dependencies(${candidate} ly_check_layers)
      endif()
    endforeach()
  endforeach()
endfunction()
