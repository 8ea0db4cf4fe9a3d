# Qt's own buttons and dialogs in the server's window, on a system that names
# no language. One entry: its cases share the translation the first start-up
# installs, and the entry carries the locale it runs in.
add_project_test(dialog_language_test ONE_ENTRY
  SOURCES dialog_language_test.cpp server_fake_client.cpp
  LIBS quenrow_core PRIVATE_HEADERS_OF quenrow_core)
set_property(TEST dialog_language_test APPEND PROPERTY ENVIRONMENT "LANG=C.UTF-8")
set_property(TEST dialog_language_test PROPERTY ENVIRONMENT_MODIFICATION
  "LC_ALL=unset:" "LC_MESSAGES=unset:" "LANGUAGE=unset:")
