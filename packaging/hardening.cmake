# The distribution's hardening, for the programs and every library they link,
# so that the tests run what the package ships: what dpkg-buildflags adds with
# hardening=+all (fortify, stack protector, format checks, relro, bindnow)
# and position-independent executables. Sanitizer and fuzzer builds go
# without: their run-time libraries stand in for these checks.
option(HARDENING "Build with the distribution's hardening flags" ON)
if(NOT HARDENING OR SANITIZE OR BUILD_FUZZERS)
  return()
endif()

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()

# dpkg-buildflags's flags of one kind with hardening=<setting>, as a list.
function(dpkg_buildflags kind setting out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=${setting} ${DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
  endif()
  separate_arguments(text UNIX_COMMAND "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The flags with all hardening less those without any: the hardening alone,
# not the optimisation, debug or path flags that the build type sets here.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
set(hardening_kinds CPPFLAGS CXXFLAGS LDFLAGS)
if(DPKG_BUILDFLAGS)
  foreach(kind ${hardening_kinds})
    dpkg_buildflags(${kind} +all with)
    dpkg_buildflags(${kind} -all without)
    if(without)
      list(REMOVE_ITEM with ${without})
    endif()
    set(HARDENING_${kind} ${with})
  endforeach()
else()
  # What Debian 12's dpkg-buildflags gives on amd64.
  set(HARDENING_CPPFLAGS -D_FORTIFY_SOURCE=2)
  set(HARDENING_CXXFLAGS -fstack-protector-strong -Wformat -Werror=format-security)
  set(HARDENING_LDFLAGS -Wl,-z,relro -Wl,-z,now)
endif()
message(STATUS "Hardening: ${HARDENING_CPPFLAGS} ${HARDENING_CXXFLAGS} ${HARDENING_LDFLAGS}")

# Fortify needs the optimiser: in a build without it, the flag would only warn.
foreach(flag ${HARDENING_CPPFLAGS})
  if(flag MATCHES "^-D_FORTIFY_SOURCE")
    add_compile_options($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${flag}>)
  else()
    add_compile_options(${flag})
  endif()
endforeach()
add_compile_options(${HARDENING_CXXFLAGS})
add_link_options(${HARDENING_LDFLAGS})
