# A bounded soak of the real Quenrow (SOAK_SECONDS, 120 unless set); pick it
# alone with ctest -L soak, or leave it out with -LE soak.
if(TARGET Quenrow)
  add_project_test(soak_test LOBBY_PORT TIMEOUT 600 LABELS soak
    SOURCES soak_test.cpp process_support.cpp lobby_support.cpp
    LIBS talvane_core)
  runs_programs(soak_test)
endif()
