# chat_bench: a flood of chat records into one real chat window beside a plain reader.
add_executable(chat_bench ${CMAKE_CURRENT_LIST_DIR}/chat_bench.cpp)
target_compile_definitions(chat_bench PRIVATE SKIN_DIR="${PROJECT_SOURCE_DIR}/client/resources/skins")
target_link_libraries(chat_bench PRIVATE talvane_core project_warnings)
