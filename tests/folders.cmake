# Where both programs keep their files, and the move out of the folders that
# older builds used. The server opens a port the system picks.
add_project_test(folders_test SOURCES folders_test.cpp LIBS talvane_core quenrow_core
  PRIVATE_HEADERS_OF quenrow_core)
