# Peer chat: the chat record, the invitation, the chat window and its panel.
add_project_test(chat_wire_test SOURCES chat_wire_test.cpp LIBS talvane_core PRIVATE_HEADERS_OF lobby)
add_project_test(chat_rules_test SOURCES chat_rules_test.cpp LIBS talvane_core)
# The chat connection alone, against a fake peer on loopback.
add_project_test(chat_link_test THREADED SOURCES chat_link_test.cpp chat_support.cpp LIBS talvane_core)
add_project_test(chat_panel_test THREADED SOURCES chat_panel_test.cpp chat_support.cpp LIBS talvane_core)
add_project_test(chat_window_test THREADED SOURCES chat_window_test.cpp chat_support.cpp LIBS talvane_core
  PRIVATE_HEADERS_OF lobby)

# A real Talvane invited to chats by the test, which sends it bad records and
# bad file connections.
add_project_test(chat_process_test LOBBY_PORT THREADED
  SOURCES chat_process_test.cpp chat_support.cpp lobby_support.cpp process_support.cpp
  LIBS talvane_core)
runs_programs(chat_process_test)

# What the chat shows and where its windows go, as pure functions.
add_project_test(chat_view_test SOURCES chat_view_test.cpp LIBS talvane_core PRIVATE_HEADERS_OF transfer)

# "파일 받기 전에 묻기": offers that wait for the user, against a fake peer.
add_project_test(chat_offer_test THREADED SOURCES chat_offer_test.cpp chat_support.cpp LIBS talvane_core)
