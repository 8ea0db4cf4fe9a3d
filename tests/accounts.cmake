# Accounts: the ID and nickname rules, the SQLite store in a temporary
# folder, and the throttle on wrong passwords with a clock the test turns.
add_project_test(account_store_test
  SOURCES account_store_test.cpp account_rules_test.cpp sign_in_throttle_test.cpp sign_up_limit_test.cpp
  LIBS quenrow_core PRIVATE_HEADERS_OF quenrow_core)

# The real Quenrow as a process: accounts across a restart, LOGOUT from
# another address, mixed lists and bad input on the account code.
if(TARGET Quenrow)
  add_project_test(account_process_test LOBBY_PORT THREADED
    SOURCES account_process_test.cpp account_client.cpp server_fake_client.cpp process_support.cpp lobby_support.cpp
    LIBS talvane_core quenrow_core)
  runs_programs(account_process_test)
endif()
