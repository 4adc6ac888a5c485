# Finds what only the tests need, and decides from TAGSMITH_TESTS whether they are built:
#   ON    the tests are built; a package missing ends the configuration, naming the packages;
#   OFF   no test package is looked for;
#   AUTO  (the default) the tests are built when all their packages are found, else left out
#         with a note naming what is missing.
# Sets TAGSMITH_BUILD_TESTS.

string(TOUPPER "${TAGSMITH_TESTS}" tagsmith_tests_mode)
set(TAGSMITH_BUILD_TESTS OFF)
if(tagsmith_tests_mode STREQUAL "AUTO" OR TAGSMITH_TESTS)
  # Each entry: the Debian package, and whether it was found.
  set(tagsmith_missing_packages "")
  find_package(GTest QUIET)
  if(NOT TARGET GTest::gtest OR NOT TARGET GTest::gtest_main)
    list(APPEND tagsmith_missing_packages libgtest-dev)
  endif()
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(VTERM QUIET IMPORTED_TARGET vterm)  # a terminal emulator to paint into
    if(NOT VTERM_FOUND)
      list(APPEND tagsmith_missing_packages libvterm-dev)
    endif()
  else()
    list(APPEND tagsmith_missing_packages pkg-config libvterm-dev)
  endif()
  # The end-to-end tests run the program in tmux.
  find_program(TAGSMITH_TMUX NAMES tmux)
  if(NOT TAGSMITH_TMUX OR NOT EXISTS "${TAGSMITH_TMUX}")
    list(APPEND tagsmith_missing_packages tmux)
  endif()

  if(NOT tagsmith_missing_packages)
    set(TAGSMITH_BUILD_TESTS ON)
  else()
    list(JOIN tagsmith_missing_packages " " tagsmith_missing_text)
    if(tagsmith_tests_mode STREQUAL "AUTO")
      message(STATUS "Tests left out: this machine lacks ${tagsmith_missing_text} "
                     "(tools/run-tests installs them)")
    else()
      message(FATAL_ERROR
              "The tests need packages this machine lacks: ${tagsmith_missing_text}.\n"
              "Install them (apt-get install ${tagsmith_missing_text}; tools/run-tests does "
              "this itself), or configure with -DTAGSMITH_TESTS=OFF to build the program alone.")
    endif()
  endif()
endif()
