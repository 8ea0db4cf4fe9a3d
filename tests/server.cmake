# The server's document and sockets on ports the system picks; the push and
# the saving run on threads of their own.
add_project_test(server_lobby_test THREADED
  SOURCES server_lobby_test.cpp server_fake_client.cpp
  LIBS quenrow_core PRIVATE_HEADERS_OF quenrow_core)
add_project_test(server_state_test THREADED
  SOURCES server_state_test.cpp server_fake_client.cpp
  LIBS quenrow_core)

# The program's window and start-up: it serves the fixed lobby port.
add_project_test(server_window_test LOBBY_PORT THREADED
  SOURCES server_window_test.cpp account_client.cpp server_fake_client.cpp
  LIBS quenrow_core PRIVATE_HEADERS_OF quenrow_core)

# Accounts on the document: SCRAM sign-in, the database in a temporary folder.
add_project_test(server_accounts_test THREADED
  SOURCES server_accounts_test.cpp account_client.cpp server_fake_client.cpp
  LIBS quenrow_core PRIVATE_HEADERS_OF quenrow_core)
