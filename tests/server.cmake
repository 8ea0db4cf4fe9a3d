# The server's document and sockets on ports the system picks.
add_project_test(server_lobby_test
  SOURCES server_lobby_test.cpp server_fake_client.cpp
  LIBS quenrow_core)

# The program's window and start-up: it serves the fixed lobby port.
add_project_test(server_window_test LOBBY_PORT
  SOURCES server_window_test.cpp server_fake_client.cpp
  LIBS quenrow_core)
