# account_bench: opening the account database and one sign-in's statements
# with 10,000 accounts, beside a database that holds only the one account.
add_executable(account_bench ${CMAKE_CURRENT_LIST_DIR}/account_bench.cpp)
target_link_libraries(account_bench PRIVATE quenrow_core project_warnings)
# The client side of a sign-in by SCRAM, for the benchmarks that sign in.
add_library(bench_sign_in STATIC ${CMAKE_CURRENT_LIST_DIR}/sign_in_client.cpp)
target_include_directories(bench_sign_in PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(bench_sign_in PUBLIC quenrow_core PRIVATE project_warnings)
# sign_in_bench: from the client-final frame to the OK at the real document,
# beside a plain LOGIN round trip; and Talvane's own whole sign-in there.
add_executable(sign_in_bench ${CMAKE_CURRENT_LIST_DIR}/sign_in_bench.cpp)
target_link_libraries(sign_in_bench PRIVATE bench_sign_in talvane_core project_warnings)
