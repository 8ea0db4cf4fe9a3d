add_executable(push_bench ${CMAKE_CURRENT_SOURCE_DIR}/push_bench.cpp)
target_link_libraries(push_bench PRIVATE quenrow_core project_warnings)
