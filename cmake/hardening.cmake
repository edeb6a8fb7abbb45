# The distribution's hardening set for every program of the tree: stack
# protector, fortified libc calls, stack-clash protection, CET, RELRO and
# immediate binding. Taken from dpkg-buildflags so it follows what Debian
# builds its own packages with; only the hardening flags are kept, the build
# type still chooses optimisation and debug information.
option(QUILLORY_HARDENING "Build with the distribution's hardening flags (dpkg-buildflags)" ON)
if(NOT QUILLORY_HARDENING)
  return()
endif()

find_program(QY_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT QY_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "dpkg-buildflags (package dpkg-dev) is needed for the hardening flags; "
                      "install it or configure with -DQUILLORY_HARDENING=OFF")
endif()

function(qy_buildflags var name pattern)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${QY_DPKG_BUILDFLAGS} --get ${name}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-buildflags --get ${name} failed")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags INCLUDE REGEX "${pattern}")
  set(${var} ${flags} PARENT_SCOPE)
endfunction()

qy_buildflags(qy_compile CXXFLAGS "^-(fstack-protector|fstack-clash-protection$|fcf-protection|fPIE$|Wformat|Werror=format-security$)")
qy_buildflags(qy_defines CPPFLAGS "^-[DU]_FORTIFY_SOURCE")
qy_buildflags(qy_link LDFLAGS "^-(Wl,-z,(relro|now)$|pie$|fPIE$)")
# dpkg-buildflags gives stack-clash protection and CET only from Debian 13 on;
# on Debian 12 they are added here, where the compiler knows them.
include(CheckCXXCompilerFlag)
foreach(qy_flag -fstack-clash-protection -fcf-protection)
  if(NOT qy_flag IN_LIST qy_compile)
    string(MAKE_C_IDENTIFIER "QY_HAS${qy_flag}" qy_has)
    check_cxx_compiler_flag(${qy_flag} ${qy_has})
    if(${qy_has})
      list(APPEND qy_compile ${qy_flag})
    endif()
  endif()
endforeach()
add_compile_options(${qy_compile})
# The fortified calls need optimisation; without it glibc only warns, which
# -Werror turns into a failed debug build.
foreach(qy_define IN LISTS qy_defines)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:${qy_define}>)
endforeach()
add_link_options(${qy_link})
message(STATUS "hardening: ${qy_compile} ${qy_defines} ${qy_link}")
