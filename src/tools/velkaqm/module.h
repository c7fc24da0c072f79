// System-type modules as velkaqm finds, loads and calls them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/velka/velka.h"

/// What velkaqm calls itself in messages.
std::string programName();

/// The sorted names of the modules directory that end in ".so". Says so if there are none.
std::vector<std::string> moduleFiles();

/// A loaded module. Destroying it unloads it.
class VelkaModule {
 public:
  /// Nothing unless that file of the modules directory is a whole module of an accepted version.
  static std::optional<VelkaModule> load(const std::string& file);

  /// Of the modules that fit the family, the first that names it most closely.
  static std::optional<VelkaModule> choose(const VelkaSystemType& family);

  const VelkaApiVersion& version() const { return *version_; }
  const VelkaSystemType& systemType() const { return *systemType_; }
  const VelkaFunctionTable& handlers() const { return *handlers_; }

 private:
  struct Closer {
    void operator()(void* handle) const;
  };

  VelkaModule() = default;

  std::unique_ptr<void, Closer> handle_;
  const VelkaApiVersion* version_ = nullptr;
  const VelkaSystemType* systemType_ = nullptr;
  const VelkaFunctionTable* handlers_ = nullptr;
};

/// Appends what the handler excludes, provided that it succeeds.
void callHandler(VelkaHandler handler, std::vector<QMVelka> packages, std::vector<QMExclusion>& exclusions);
