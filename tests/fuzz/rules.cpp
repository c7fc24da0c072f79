// The rule file of contentload, plain or in base64.
#include "jobtools/contentload/rules.h"

#include "fuzz/target.h"

bool consume(const std::string& bytes) {
  configure_records records{fileWith(bytes)};
  return load_configure_records(records) == 0 && found_in_do_not_add_list(records, "/tmp/core");
}

std::vector<std::string> seeds() {
  return {
      "# Rules\r\n<do_not_parse>\r\n  ^/usr/share/\r\n</do_not_parse>\n"
      "<is_config_file>\n\\.conf$\n</is_config_file>\n<noadd>\n^/tmp/[a-z]*\n</noadd>\n",
      "PG5vYWRkPgpeL3RtcAo8L25vYWRkPgo=\n"};
}
