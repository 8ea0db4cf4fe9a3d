# The client's lobby: login dialog, list window, registration, lobby listener.
add_project_test(lobby_unit_test THREADED
  SOURCES lobby_unit_test.cpp
  LIBS talvane_core PRIVATE_HEADERS_OF lobby)
add_project_test(lobby_list_test LOBBY_PORT THREADED
  SOURCES lobby_list_test.cpp lobby_support.cpp
  LIBS talvane_core PRIVATE_HEADERS_OF lobby)
add_project_test(lobby_process_test LOBBY_PORT THREADED
  SOURCES lobby_process_test.cpp lobby_support.cpp process_support.cpp
  LIBS talvane_core)
runs_programs(lobby_process_test)

# The login and sign-up dialogs against the server's document in one process.
add_project_test(account_login_test THREADED
  SOURCES account_login_test.cpp lobby_support.cpp
  LIBS talvane_core quenrow_core PRIVATE_HEADERS_OF lobby quenrow_core)
