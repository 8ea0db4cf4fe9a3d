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
  add_dependencies(install_test Talvane Quenrow packaging_docs)
endif()
