# sign_in_flood_bench: a sign-in's p99 while 3,000 half-open account
# exchanges and a sign-up flood from one address hit the document, beside
# its p99 on the idle document in the same run.
add_executable(sign_in_flood_bench ${CMAKE_CURRENT_LIST_DIR}/sign_in_flood_bench.cpp)
target_link_libraries(sign_in_flood_bench PRIVATE bench_sign_in project_warnings)
