# The gSOAP runtime comes with and without TLS and cookies, under the same symbols, so a process can have only one of
# them. A target with the property SOAP_TLS gets the former, also for the libraries that it links.
add_library(soap-runtime INTERFACE)
target_link_libraries(soap-runtime
  INTERFACE $<IF:$<BOOL:$<TARGET_PROPERTY:SOAP_TLS>>,PkgConfig::gsoapssl,PkgConfig::gsoap>)

# qm_soap_binding(NAME [OWN_WIRE_FORMS] HEADER file [IMPORTS file...] SERVICE name|NAMESPACE [OPTIONS flag...]
#                 [OUTPUTS file...])
#
# Runs soapcpp2 on HEADER (which may #import the IMPORTS beside it) and makes two static libraries:
#
#   NAME-binding      the serializers, the namespace table and the client stubs soap_call_*
#   NAME-dispatcher   soap_serve, which calls handlers that the linking program defines
#
# "NAMEStub.h" declares the records, the stubs and the handlers. "NAMEH.h" adds soap_new_*, soap_read_* and the
# like, and is several times slower to compile.
#
# SERVICE repeats HEADER's "service name" directive. A program can link only one such binding: any other takes
# NAMESPACE instead, which puts it into the C++ namespace NAME and leaves the SOAP header and fault to the first.
# Its contexts need soap_set_namespaces(context, NAME_namespaces), a global table.
#
# OWN_WIRE_FORMS has the serializers call the functions of service/schema/runtime_calls.h in place of the runtime's.
#
# The files are generated into NAME_BINDING_DIR; OUTPUTS names further ones that other rules depend on.
function(qm_soap_binding name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NAMESPACE;OWN_WIRE_FORMS" "HEADER;SERVICE" "IMPORTS;OPTIONS;OUTPUTS")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}-generated)
  set(${name}_BINDING_DIR ${dir} PARENT_SCOPE)

  if(arg_NAMESPACE)
    set(naming -n -q${name})
    set(table ${name}.nsmap)
  else()
    set(naming -p${name})
    set(table ${arg_SERVICE}.nsmap)
  endif()

  set(outputs ${name}Stub.h ${name}H.h ${name}C.cpp ${name}Client.cpp ${name}Server.cpp ${table} ${arg_OUTPUTS})
  list(TRANSFORM outputs PREPEND ${dir}/)
  add_custom_command(OUTPUT ${outputs}
    # soapcpp2 talks at length even when all is well.
    COMMAND ${SOAPCPP2} -c++17 -L -x ${naming} ${arg_OPTIONS} -d${dir} ${arg_HEADER} > ${dir}/log 2>&1
            || (cat ${dir}/log && false)
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    DEPENDS ${arg_HEADER} ${arg_IMPORTS}
    COMMENT "Generating the SOAP binding ${name}")

  # The runtime refers back to the table, too late for the linker to fetch an object of its own from the archive.
  set(serializers ${dir}/${name}Serializers.cpp)
  set(forms "")
  if(arg_OWN_WIRE_FORMS)
    # Every text of a message passes through these runtime functions, and only the serializers call them. The
    # runtime's header is read first, so that its own declarations keep their names.
    string(CONCAT forms "#include <stdsoap2.h>\n#include \"service/schema/runtime_calls.h\"\n"
                        "#define soap_outstring soap_outstring_as_characters\n"
                        "#define soap_instring soap_instring_as_characters\n")
  endif()
  file(CONFIGURE OUTPUT ${serializers} CONTENT "${forms}#include \"${name}C.cpp\"\n#include \"${table}\"\n")
  set_source_files_properties(${dir}/${name}C.cpp PROPERTIES HEADER_FILE_ONLY ON)

  add_library(${name}-binding STATIC ${serializers} ${dir}/${name}C.cpp ${dir}/${name}Client.cpp)
  target_include_directories(${name}-binding SYSTEM PUBLIC ${dir})
  target_link_libraries(${name}-binding PUBLIC soap-runtime)
  if(arg_OWN_WIRE_FORMS)
    target_link_libraries(${name}-binding PUBLIC wire-forms)
  endif()

  add_library(${name}-dispatcher STATIC EXCLUDE_FROM_ALL ${dir}/${name}Server.cpp)
  target_link_libraries(${name}-dispatcher PUBLIC ${name}-binding)
  # Lets a test that links with --gc-sections serve a few operations without defining every handler.
  target_compile_options(${name}-dispatcher PRIVATE -ffunction-sections)

  # The time goes into the runtime, not into these calls of it: optimising them would only slow the build.
  foreach(target ${name}-binding ${name}-dispatcher)
    target_compile_options(${target} PRIVATE -O0 -g0 -w)
  endforeach()
endfunction()

# qm_soap_wsdl(NAME FILE)
# Stages the WSDL that soapcpp2 wrote for the binding NAME in share/, as the target NAME-wsdl, mended where other SOAP
# toolkits cannot read it.
function(qm_soap_wsdl name file)
  set(generated ${${name}_BINDING_DIR}/${file})
  set(mended ${CMAKE_CURRENT_BINARY_DIR}/${file})
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/wsdl.sed)
  add_custom_command(OUTPUT ${mended}
    COMMAND sed -E -f ${script} ${generated} > ${mended}
    DEPENDS ${generated} ${script})
  target_sources(${name}-binding PRIVATE ${mended})
  qm_stage(${name}-wsdl IN share FILES ${mended})
  add_dependencies(${name}-wsdl ${name}-binding)
endfunction()
