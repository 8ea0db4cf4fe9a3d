# A bounded soak of the real Quenrow (SOAK_SECONDS, 120 unless set); pick it
# alone with ctest -L soak, or leave it out with -LE soak.
if(TARGET Quenrow)
  add_project_test(soak_test LOBBY_PORT TIMEOUT 600
    SOURCES soak_test.cpp process_support.cpp
    LIBS talvane_core)
  target_compile_definitions(soak_test PRIVATE QUENROW_PATH="$<TARGET_FILE:Quenrow>")
  add_dependencies(soak_test Quenrow)
  set_property(TEST soak_test APPEND PROPERTY LABELS soak)
endif()
