# The few kinds of target that the project has.
#
# Whatever is delivered is built straight into QM_STAGE, which has the shape of an installation. Sandboxes and
# tests run from there, and scripts/install copies it.
include(GoogleTest)

set(QM_STAGE ${PROJECT_BINARY_DIR}/stage/opt/Dizedared)

function(_qm_compile target)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

function(_qm_deliver target folder)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${QM_STAGE}/${folder}
    LIBRARY_OUTPUT_DIRECTORY ${QM_STAGE}/${folder}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN/../lib")
endfunction()

# qm_library(NAME [SHARED|OBJECT] SOURCES file... [LINK target...])
# Static unless said otherwise. A shared library is delivered in lib/.
function(qm_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SHARED;OBJECT" "" "SOURCES;LINK")
  if(arg_SHARED)
    add_library(${name} SHARED ${arg_SOURCES})
    _qm_deliver(${name} lib)
  elseif(arg_OBJECT)
    add_library(${name} OBJECT ${arg_SOURCES})
  else()
    add_library(${name} STATIC ${arg_SOURCES})
  endif()
  _qm_compile(${name})
  target_link_libraries(${name} PUBLIC ${arg_LINK})
endfunction()

# qm_program(NAME IN bin|sbin|libexec [MAIN file] SOURCES file... [LINK target...])
# The library NAME-logic, which tests can link, and the program NAME made of it and MAIN (default main.cpp).
function(qm_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "IN;MAIN" "SOURCES;LINK")
  if(NOT arg_MAIN)
    set(arg_MAIN main.cpp)
  endif()
  qm_library(${name}-logic SOURCES ${arg_SOURCES} LINK ${arg_LINK})
  add_executable(${name} ${arg_MAIN})
  _qm_compile(${name})
  _qm_deliver(${name} ${arg_IN})
  target_link_libraries(${name} PRIVATE ${name}-logic)
endfunction()

# qm_self_contained(PROGRAM [LOADS_LIBRARIES])
# The program is linked statically, the repository library and the C library included, and loaded at a random address
# all the same. A blueprint starts such programs hundreds of times, and loading and relocating shared libraries took
# half of each start. The linker warns that SQLite could load extensions; we never ask it to. Nor does such a program
# ask the name service (common/accounts.h), which would load libraries. It must have no search path for libraries, or
# the C library refuses to start it. One that LOADS_LIBRARIES as it runs keeps the C library shared, since what it
# loads needs that.
function(qm_self_contained program)
  cmake_parse_arguments(PARSE_ARGV 1 arg "LOADS_LIBRARIES" "" "")
  string(TOUPPER "${CMAKE_BUILD_TYPE}" type)
  # The sanitizers' runtimes are shared libraries of their own.
  if("${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${type}}" MATCHES "-fsanitize")
    return()
  endif()
  set_target_properties(${program} PROPERTIES QM_SELF_CONTAINED ON)
  if(arg_LOADS_LIBRARIES)
    target_link_options(${program} PRIVATE -static-libstdc++ -static-libgcc)
  else()
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "" QM_STATIC_C_LIBRARY ON)
    target_link_options(${program} PRIVATE -static-pie)
  endif()
endfunction()

# qm_stage(NAME IN folder FILES file...)
# The target NAME delivers scripts or data files as they are, with their modes.
function(qm_stage name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "IN" "FILES")
  foreach(file IN LISTS arg_FILES)
    cmake_path(ABSOLUTE_PATH file)
    cmake_path(GET file FILENAME leaf)
    set(copy ${QM_STAGE}/${arg_IN}/${leaf})
    add_custom_command(OUTPUT ${copy} COMMAND ${CMAKE_COMMAND} -E copy ${file} ${copy} DEPENDS ${file})
    list(APPEND copies ${copy})
  endforeach()
  add_custom_target(${name} ALL DEPENDS ${copies})
endfunction()

# qm_test(NAME [AS_ROOT | OR_AS_ROOT] SOURCES file... [LINK target...] [NEEDS target...] [LOCKS resource...])
# The GoogleTest program NAME-test; its cases carry the CTest label NAME. AS_ROOT runs it as root where sudo allows
# (tests/support/root.h); OR_AS_ROOT does so only where its user is refused a user namespace, as in a chroot, for tests
# that need no more than one gives. NEEDS names the programs and staged files that the tests run or read. LOCKS names what its
# cases share with other tests, such as a fixed port, so that CTest never runs two of them at once.
function(qm_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "AS_ROOT;OR_AS_ROOT" "" "SOURCES;LINK;NEEDS;LOCKS")
  add_executable(${name}-test ${arg_SOURCES})
  _qm_compile(${name}-test)
  # Optimising test bodies costs more time than it saves.
  target_compile_options(${name}-test PRIVATE -O0)
  if(arg_AS_ROOT)
    target_link_libraries(${name}-test PRIVATE ${arg_LINK} root-main)
  elseif(arg_OR_AS_ROOT)
    target_link_libraries(${name}-test PRIVATE ${arg_LINK} root-without-user-namespace-main)
  else()
    target_link_libraries(${name}-test PRIVATE ${arg_LINK} test-main)
  endif()
  if(arg_NEEDS)
    add_dependencies(${name}-test ${arg_NEEDS})
  endif()
  set(properties LABELS ${name})
  if(arg_LOCKS)
    list(APPEND properties RESOURCE_LOCK "${arg_LOCKS}")
  endif()
  gtest_discover_tests(${name}-test TEST_PREFIX ${name}. DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ${properties})
endfunction()
