add_executable(push_bench ${CMAKE_CURRENT_SOURCE_DIR}/push_bench.cpp ${CMAKE_CURRENT_SOURCE_DIR}/push_fakes.cpp)
target_link_libraries(push_bench PRIVATE quenrow_core bench_sign_in project_warnings)
