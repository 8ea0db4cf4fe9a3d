# The client's lobby: login dialog, list window, registration, lobby listener.
add_project_test(lobby_unit_test THREADED
  SOURCES lobby_unit_test.cpp
  LIBS talvane_core)
add_project_test(lobby_list_test LOBBY_PORT THREADED
  SOURCES lobby_list_test.cpp lobby_support.cpp
  LIBS talvane_core)
add_project_test(lobby_process_test LOBBY_PORT THREADED
  SOURCES lobby_process_test.cpp lobby_support.cpp process_support.cpp
  LIBS talvane_core)
target_compile_definitions(lobby_process_test PRIVATE TALVANE_PATH="$<TARGET_FILE:Talvane>")
add_dependencies(lobby_process_test Talvane)
if(TARGET Quenrow)
  target_compile_definitions(lobby_process_test PRIVATE QUENROW_PATH="$<TARGET_FILE:Quenrow>")
  add_dependencies(lobby_process_test Quenrow)
endif()
