# file_bench: the real receiver and sender against plain 4096-byte and 256 KiB loopback copies.
add_executable(file_bench ${CMAKE_CURRENT_LIST_DIR}/file_bench.cpp)
target_link_libraries(file_bench PRIVATE talvane_core project_warnings)
