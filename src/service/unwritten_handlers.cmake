# A handler that nobody defines becomes another name for SendCommand's, which answers SOAP_NO_METHOD.
# This file goes when every operation has its handler.
set(script ${CMAKE_CURRENT_BINARY_DIR}/unwritten_handlers.ld)
add_custom_command(OUTPUT ${script}
  COMMAND sh -c [[symbols=$(nm -uj "$0"); fallback=$(echo "$symbols" | grep '^_Z[0-9]*wsns__'); echo "$symbols" | sed -n "s/^_Z[0-9]*qmt__.*/PROVIDE(& = $fallback);/p" > "$1"]]
          $<TARGET_FILE:service-dispatcher> ${script}
  DEPENDS service-dispatcher
  VERBATIM)
target_sources(qmrepod PRIVATE ${script})
target_link_libraries(qmrepod PRIVATE ${script})
