# Helpers shared by the CMake files of the tree.

# velkor_library(NAME SOURCES_GLOB globs... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library made of every file that the globs match. New files are picked up
# at the next build.
function(velkor_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES_GLOB;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${ARG_SOURCES_GLOB})
  # Sub-folders with a CMakeLists.txt of their own build their own library.
  set(srcs)
  foreach(src ${found})
    get_filename_component(dir ${src} DIRECTORY)
    set(keep TRUE)
    while(NOT dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
      string(FIND "${dir}/" "${CMAKE_CURRENT_SOURCE_DIR}/" at)
      if(NOT at EQUAL 0)
        break()
      endif()
      if(EXISTS ${dir}/CMakeLists.txt)
        set(keep FALSE)
        break()
      endif()
      get_filename_component(dir ${dir} DIRECTORY)
    endwhile()
    if(keep)
      list(APPEND srcs ${src})
    endif()
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  else()
    # A layer with no sources yet still carries its include path and dependencies.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_LIBS})
  endif()
endfunction()

# velkor_test(NAME SOURCES ... LIBS ... [DISPLAY] [OWN_DISPLAY] [TIMEOUT s]
#             [RESOURCE_LOCK ...] [LABELS ...])
# A GoogleTest executable registered with CTest. Each test runs with its own HOME and
# XDG folders (see tests/support/test_env.h); DISPLAY marks tests that need the X server
# that scripts/test starts; OWN_DISPLAY runs the test on an X server of its own, for
# tests that send input or depend on focus and stacking. Both run on a private session bus.
function(velkor_test name)
  cmake_parse_arguments(ARG "DISPLAY;OWN_DISPLAY;NO_MAIN" "TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(ARG_NO_MAIN)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} testsupport GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} testsupport GTest::gtest_main GTest::gmock)
  endif()
  set(command $<TARGET_FILE:${name}>)
  if(ARG_OWN_DISPLAY)
    set(ARG_DISPLAY TRUE)
    set(command ${CMAKE_SOURCE_DIR}/tests/support/own-display ${command})
  endif()
  if(ARG_DISPLAY)
    # A session bus of the test's own, ended with it. Without one each GTK program
    # starts a bus of its own (with the accessibility bus) that outlives a killed program.
    set(command dbus-run-session -- ${command})
  endif()
  set(timeout 120)
  if(ARG_TIMEOUT)
    set(timeout ${ARG_TIMEOUT})
  endif()
  # A resource lock guards names fixed machine-wide (pipes, ports): besides CTest's own
  # lock within one run, the test holds a file lock of that name, so that test runs of
  # other build trees on the machine wait for it too. Taken in sorted order. The time
  # limit starts once the locks are held; CTest's own limit only bounds the wait.
  if(ARG_RESOURCE_LOCK)
    set(command timeout --verbose --kill-after=10 ${timeout} ${command})
    set(timeout 3600)
    set(locks ${ARG_RESOURCE_LOCK})
    list(SORT locks)
    list(REVERSE locks)
    foreach(lock ${locks})
      set(command flock /tmp/velkor-test-lock-${lock} ${command})
    endforeach()
  endif()
  add_test(NAME ${name} COMMAND ${command})
  set(labels ${ARG_LABELS})
  if(ARG_DISPLAY)
    list(APPEND labels display)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout}
    ENVIRONMENT "VELKOR_OUTPUT_DIR=${VELKOR_OUTPUT_DIR};VELKOR_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    LABELS "${labels}")
  if(ARG_DISPLAY)
    # A real browser engine with its web and network processes: count it as two of
    # ctest's parallel slots so a loaded machine does not starve the pages.
    set_tests_properties(${name} PROPERTIES PROCESSORS 2)
  endif()
  if(ARG_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
endfunction()
