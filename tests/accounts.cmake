# Accounts: the ID and nickname rules, the SQLite store in a temporary
# folder, and the throttle on wrong passwords with a clock the test turns.
add_project_test(account_store_test
  SOURCES account_store_test.cpp account_rules_test.cpp sign_in_throttle_test.cpp
  LIBS quenrow_core PRIVATE_HEADERS_OF quenrow_core)
