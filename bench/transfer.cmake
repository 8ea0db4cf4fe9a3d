# file_bench: the real receiver and sender against a plain 4096-byte loopback copy.
add_executable(file_bench ${CMAKE_CURRENT_LIST_DIR}/file_bench.cpp)
target_link_libraries(file_bench PRIVATE talvane_core project_warnings)
