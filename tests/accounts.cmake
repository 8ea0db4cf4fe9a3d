# Accounts: the ID and nickname rules.
add_project_test(account_store_test SOURCES account_rules_test.cpp LIBS quenrow_core PRIVATE_HEADERS_OF quenrow_core)
