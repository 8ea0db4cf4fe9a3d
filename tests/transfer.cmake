# File transfer: the wire fields, the receiver and the sender against peers
# played by hand, and real transfers side by side.
add_library(transfer_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/transfer_support.cpp)
target_link_libraries(transfer_test_support PUBLIC test_support talvane_core PRIVATE project_warnings)

add_project_test(transfer_protocol_test SOURCES transfer_protocol_test.cpp LIBS talvane_core
  PRIVATE_HEADERS_OF transfer)
foreach(t transfer_receive_test transfer_send_test transfer_pair_test)
  add_project_test(${t} THREADED SOURCES ${t}.cpp LIBS transfer_test_support)
endforeach()
add_project_test(transfer_rules_test SOURCES transfer_rules_test.cpp LIBS talvane_core
  PRIVATE_HEADERS_OF transfer)
