#include "jobtools/qmconf/qmconf.h"

#include <iostream>
#include <span>

#include "common/conf_reader.h"
#include "common/options/getopt_table.h"
#include "common/options/tool.h"

int qmconf(int argc, char** argv) {
  ConfReader reader;
  bool chosen = false;
  const auto choose = [&](auto source) {
    reader.setSource(source);
    chosen = true;
  };
  const auto line = options::parse(argc, argv,
                                   {
                                       {'e', {}, [&] { choose(ConfReader::kEarly); }},
                                       {'n', {}, [&] { choose(ConfReader::kNormal); }},
                                       {0, {"early"}, [&](const std::string&) { choose(ConfReader::kEarly); }},
                                       {0, {"normal"}, [&](const std::string&) { choose(ConfReader::kNormal); }},
                                   });
  if (!chosen) tool::fail("usage: qmconf --early | --normal  key");

  // The first key was taken as the mode option's value, so it is the word before the operands.
  for (const char* key : std::span(argv, argc).last(line.operands.size() + 1)) {
    std::string value;
    if (reader.getValue(key, value) == ConfReader::kFound) {
      std::cout << value << std::endl;
    } else {
      tool::say(reader.errorText());
    }
  }
  return 0;
}
