# The client's options (the "설정" dialog and the settings store across two
# runs of the real client), and what chats do for attention and history.
add_project_test(client_options_test THREADED
  SOURCES client_options_test.cpp lobby_support.cpp process_support.cpp
  LIBS talvane_core)
runs_programs(client_options_test)
target_compile_definitions(client_options_test PRIVATE PROGRAM_VERSION="${PROJECT_VERSION}")
add_project_test(chat_attention_test THREADED SOURCES chat_attention_test.cpp chat_support.cpp LIBS talvane_core)
