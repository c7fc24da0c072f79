// fpmatch tells which family an installed system tree is, by trying a directory of fingerprint files against it.
#pragma once

#include <string>

#include "common/options/tool_application.h"

class FingerPrintFiles : public ToolApplication {
 private:
  OptionTable toolOptions() override;
  int work() override;

  void handleFpOutFile(const std::string& path);
  void writeResult(const std::string& family) const;

  std::string importDir_;
  std::string fpDir_;
  std::string fpOutFile_;
};
