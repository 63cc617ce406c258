# Helpers shared by every folder of the tree.

# Units that are compiled on their own even in a batched build (LY_UNITY_BUILD), paths from the
# project's top. Each defines, in its anonymous namespace, a helper under a name another unit of
# its library or test program uses for a different helper; together in one batch the two would
# clash. Folding such helpers into one shared place takes a unit off this list.
set(LY_UNITY_ALONE
  device/ios/libimobiledeviceInfo.cpp
  foundation/SelfArchivingTextFileWriter.cpp
  model/LyMusicDatabase.cpp
  readers/personal/SmsDb.cpp
  transfer/TransferMediaToPC.cpp
  ui/framework/Form_MediaTransferProgress.cpp
  ui/views/Form_Voicemails.cpp
  model/LyNote.cpp
  model/LyPathInfo.cpp
  readers/photos/ImageDBImageExtractor.cpp
  model/LyRecording.cpp
  model/LyVoicemail.cpp
  platform/RemoveTree.cpp
)

# Every target of the project's own: warnings are errors; in a batched build, the units of
# LY_UNITY_ALONE stay out of the batches.
function(ly_warnings target)
  if(LY_UNITY_BUILD)
    get_target_property(sources ${target} SOURCES)
    foreach(source ${sources})
      get_filename_component(full ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${full})
      if(relative IN_LIST LY_UNITY_ALONE)
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(LY_SANITIZE)
    # The sanitizers' instrumentation makes GCC 12 report uninitialised values inside the standard
    # library (<regex>) that the plain build does not; the plain build keeps the warning.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  # GCC 12 at -O3 (the Release build) reports overlapping copies inside std::string's own append
  # and replace that cannot happen (GCC bug 105329); the other builds keep the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-restrict>)
  endif()
endfunction()

# One static library per folder: every .cpp/.c file of the folder (and its subfolders).
# ly_add_library(<name> [DEPS <targets...>])
function(ly_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT sources)
    # A folder of headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  ly_warnings(${name})
endfunction()

# Stamps a version into a linked program or shared library as an ELF note
# (".note.lyrabox.version"), which GetVersionNumbers reads back from the file: the project's
# version, or the four-part version given.
# ly_stamp_version(<target> [VERSION <major.minor.release.build>])
function(ly_stamp_version target)
  cmake_parse_arguments(ARG "" "VERSION" "" ${ARGN})
  if(NOT ARG_VERSION)
    set(ARG_VERSION ${PROJECT_VERSION})
  endif()
  string(REPLACE "." ";" parts "${ARG_VERSION}")
  list(LENGTH parts count)
  if(NOT count EQUAL 4)
    message(FATAL_ERROR "ly_stamp_version: ${target}: a version has four parts, not '${ARG_VERSION}'")
  endif()
  list(GET parts 0 PROJECT_VERSION_MAJOR)
  list(GET parts 1 PROJECT_VERSION_MINOR)
  list(GET parts 2 PROJECT_VERSION_PATCH)
  list(GET parts 3 PROJECT_VERSION_TWEAK)
  set(note_src ${CMAKE_BINARY_DIR}/generated/LyVersionNote-${ARG_VERSION}.c)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/LyVersionNote.c.in ${note_src} @ONLY)
  target_sources(${target} PRIVATE ${note_src})
endfunction()

# Test programs' own code compiled fast (below); their common headers are precompiled once all
# test programs are known (ly_share_test_headers).
function(ly_fast_test_build target)
  set_property(GLOBAL APPEND PROPERTY LY_FAST_TEST_TARGETS ${target})
  ly_fast_test_code(${target})
  # With the standard library's headers precompiled GCC 12 reports out-of-bounds copies inside
  # std::string that the same code without them does not (a false positive of its inliner).
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-array-bounds -Wno-stringop-overflow>)
endfunction()

# Precompiles the headers nearly every test source includes, once for most test programs: a small
# program of their options and no definitions of its own precompiles them, and the test programs
# reuse its result (GCC takes a precompiled header only where every option and definition it was
# made with is given the same way). The programs named after QT, over Qt's widgets, reuse the
# result of a second such program over Qt's widgets (Qt's -fPIC and definitions). Programs named
# after OWN, whose libraries add options of their own (OpenMP, -pthread), precompile their own.
# Each result covers C as well (a small header only), since a program with a C source (a version
# stamp, a C caller) can reuse only a result made for both languages.
# ly_share_test_headers(OWN <targets...> QT <targets...>)
function(ly_share_test_headers)
  cmake_parse_arguments(ARG "" "" "OWN;QT" ${ARGN})
  set(main ${CMAKE_CURRENT_BINARY_DIR}/ly_test_headers.cpp)
  file(WRITE ${main} "int main() { return 0; }\n")
  set(c_unit ${CMAKE_CURRENT_BINARY_DIR}/ly_test_headers_c.c)
  file(WRITE ${c_unit} "int ly_test_headers_c;\n")
  add_executable(ly_test_headers ${main} ${c_unit})
  target_link_libraries(ly_test_headers PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  set(makers ly_test_headers)
  if(ARG_QT)
    find_package(Qt6 REQUIRED COMPONENTS Widgets)
    add_executable(ly_qt_test_headers ${main} ${c_unit})
    target_link_libraries(ly_qt_test_headers PRIVATE Qt6::Widgets GTest::gtest GTest::gmock Threads::Threads)
    list(APPEND makers ly_qt_test_headers)
  endif()
  foreach(maker ${makers})
    ly_warnings(${maker})
    ly_fast_test_build(${maker})
  endforeach()
  get_property(targets GLOBAL PROPERTY LY_FAST_TEST_TARGETS)
  foreach(target ${targets})
    if(target IN_LIST makers OR target IN_LIST ARG_OWN)
      foreach(header gtest/gtest.h gmock/gmock.h algorithm chrono cstdint filesystem functional map memory mutex
                     set string thread unordered_map vector)
        target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<${header}$<ANGLE-R>>")
      endforeach()
      target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:C>:<stddef.h$<ANGLE-R>>")
    elseif(target IN_LIST ARG_QT)
      target_precompile_headers(${target} REUSE_FROM ly_qt_test_headers)
    else()
      target_precompile_headers(${target} REUSE_FROM ly_test_headers)
    endif()
  endforeach()
endfunction()

# The own code of a test program or fuzz driver in a whole-tree build, compiled fast. Under the
# sanitizers the libraries are checked for undefined behaviour and the program's own code only for
# what the address sanitizer finds (a test's stack or heap used after its end, overflows): the
# undefined-behaviour checks would add half again to its compile time and guard only the tests
# themselves.
function(ly_fast_test_code target)
  ly_fast_program_code(${target})
  if(LY_SANITIZE MATCHES "undefined")
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
endfunction()

# The own code of a test or benchmark program in a whole-tree build that runs once: compiled
# without optimisation and without debug information. What the tests test is the libraries,
# built as usual (with line tables, so a sanitizer's report names file and line there); most of a
# test program's compile time would otherwise go to optimising and describing the test
# framework's expansions. A failed assertion names its file and line without either.
function(ly_fast_program_code target)
  target_compile_options(${target} PRIVATE -O0 -g0)
endfunction()

# One test program per library: every .cpp of tests/<folder>, each case registered by name. Each
# runs in a home of its own (ly_test_home, tests/support/OwnHome.cpp).
# ly_add_test(<folder> DEPS <targets...>)
function(ly_add_test folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  set(target test_${folder})
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} ly_test_home GTest::gtest GTest::gmock Threads::Threads)
  # A suite that needs its own start-up (an application object) brings a main.cpp.
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/main.cpp)
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
  endif()
  ly_warnings(${target})
  if(LY_FAST_TEST_BUILD)
    ly_fast_test_build(${target})
  endif()
  if(LY_TESTS_PER_PROGRAM)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES TIMEOUT 900 ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8")
    return()
  endif()
  if(NOT LY_TESTS_PER_SUITE)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8")
    return()
  endif()
  # One test process per suite (the cases of one fixture), found in the sources: where starting
  # a test program costs more than most of its cases (a sanitizer's start-up), that saves a start
  # per case. A parameterised suite's cases carry their instantiation's name in front.
  set(suites "")
  foreach(source ${sources})
    file(STRINGS ${source} lines REGEX "^(TEST|TEST_F|TEST_P)\\([A-Za-z0-9_]+,")
    foreach(line ${lines})
      string(REGEX REPLACE "^[A-Z_]+\\(([A-Za-z0-9_]+),.*" "\\1" suite "${line}")
      list(APPEND suites ${suite})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  foreach(suite ${suites})
    # A suite name that another program uses as well is told apart by its folder.
    set(name ${suite})
    if(TEST ${name})
      set(name ${folder}.${suite})
    endif()
    add_test(NAME ${name} COMMAND ${target} "--gtest_filter=${suite}.*:*/${suite}.*")
    set_tests_properties(${name} PROPERTIES TIMEOUT 900 ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8")
  endforeach()
endfunction()

# The program's own pictures (app/pictures) and its help page (app/help) live beside the program
# file, where the forms look them up; test programs that open those forms get a copy beside them
# too.
# ly_install_pictures(<target>)
function(ly_install_pictures target)
  file(GLOB pictures CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/app/pictures/*.png
                                       ${PROJECT_SOURCE_DIR}/app/help/*.html)
  get_target_property(folder ${target} BINARY_DIR)
  set(copies)
  foreach(picture ${pictures})
    get_filename_component(name ${picture} NAME)
    add_custom_command(OUTPUT ${folder}/${name}
                       COMMAND ${CMAKE_COMMAND} -E copy ${picture} ${folder}/${name}
                       DEPENDS ${picture} VERBATIM)
    list(APPEND copies ${folder}/${name})
  endforeach()
  add_custom_target(${target}_pictures DEPENDS ${copies})
  add_dependencies(${target} ${target}_pictures)
endfunction()
