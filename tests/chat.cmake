# Peer chat: the chat record, the invitation, the chat window and its panel.
add_project_test(chat_wire_test SOURCES chat_wire_test.cpp LIBS talvane_core)
add_project_test(chat_panel_test THREADED SOURCES chat_panel_test.cpp chat_support.cpp LIBS talvane_core)
add_project_test(chat_window_test THREADED SOURCES chat_window_test.cpp chat_support.cpp LIBS talvane_core)
