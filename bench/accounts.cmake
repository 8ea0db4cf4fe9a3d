# account_bench: opening the account database and one sign-in's statements
# with 10,000 accounts, beside a database that holds only the one account.
add_executable(account_bench ${CMAKE_CURRENT_LIST_DIR}/account_bench.cpp)
target_link_libraries(account_bench PRIVATE quenrow_core project_warnings)
