# Where the client reads its skins, and installing: the files an install
# puts in place and the Debian package made from the same rules.
add_project_test(skin_folder_test SOURCES skin_folder_test.cpp chat_support.cpp LIBS talvane_core)

# Packaging is checked once, in the plain build.
if(NOT SANITIZE)
  # Its cases share one install made by the suite: one entry, one install.
  add_project_test(install_test ONE_ENTRY TIMEOUT 600 SOURCES install_test.cpp)
  target_compile_definitions(install_test PRIVATE
    CMAKE_COMMAND="${CMAKE_COMMAND}" CPACK_COMMAND="${CMAKE_CPACK_COMMAND}"
    PROJECT_VERSION_TEXT="${PROJECT_VERSION}")
  add_dependencies(install_test package_files)

  # scripts/package as a newcomer runs it, in a fresh clone of what is
  # committed: a Release build from nothing, so it takes minutes ("ctest -L package").
  add_test(NAME install_package COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_package.sh ${PROJECT_SOURCE_DIR})
  set_tests_properties(install_package PROPERTIES TIMEOUT 1800 LABELS package)
endif()
