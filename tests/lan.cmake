# Across machines: the client's server choice, peer addresses and own entry;
# the server's registered address and listening addresses; requests from
# machines made as network namespaces.
add_project_test(lan_client_test THREADED SOURCES lan_client_test.cpp LIBS talvane_core PRIVATE_HEADERS_OF lobby)
add_project_test(lan_server_test
  SOURCES lan_server_test.cpp server_fake_client.cpp account_client.cpp lan_machines.cpp LIBS quenrow_core
  PRIVATE_HEADERS_OF quenrow_core)
