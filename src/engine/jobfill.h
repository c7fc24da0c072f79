// jobfill expands the recipe of one job into the job's contents, and prints the script that writes them to disk.
//
// A job that cannot be prepared or stored ends the run. A step that fails does not: it is logged, and the next follows.
#pragma once

#include "common/options/tool_application.h"
#include "engine/settings.h"

class JobFill : public ToolApplication {
 public:
  JobFill() : ToolApplication({.level = Poco::Message::PRIO_WARNING}) {}

 private:
  OptionTable toolOptions() override { return settings_.options(); }
  int work() override;

  FillSettings settings_;
};
