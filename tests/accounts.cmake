# Accounts: the ID and nickname rules, and the SQLite store in a temporary
# folder.
add_project_test(account_store_test
  SOURCES account_store_test.cpp account_rules_test.cpp
  LIBS quenrow_core PRIVATE_HEADERS_OF quenrow_core)
