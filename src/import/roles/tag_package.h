// The frame of both role importers: their options, the file of package ids, and the repository.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/options/tool_application.h"
#include "common/paths.h"
#include "libqmrepo/sqlite/repo.h"

class TagPackage : public ToolApplication {
 protected:
  static constexpr char kNoPackages[] = "Found no packages to process.";

  /// In file order. Never empty once the work begins.
  const std::vector<int>& packageIds() const { return packageIds_; }
  const std::string& importDirectory() const { return importDirectory_; }

  /// Throws ToolFailure.
  std::unique_ptr<Repo> openRepository() const;

 private:
  OptionTable toolOptions() final;
  void handleIdFile(const std::string& path);

  std::string database_ = paths::repository();
  std::string importDirectory_;
  std::vector<int> packageIds_;
};
