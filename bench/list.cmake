# How long a pushed user list takes to show in the real list window.
add_executable(list_bench ${CMAKE_CURRENT_LIST_DIR}/list_bench.cpp)
target_link_libraries(list_bench PRIVATE talvane_core project_warnings)
