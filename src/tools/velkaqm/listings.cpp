#include "tools/velkaqm/listings.h"

#include <ctime>
#include <iomanip>
#include <iostream>

#include "common/options/tool.h"
#include "libqmrepo/libqmrepo.h"
#include "tools/velkaqm/module.h"

namespace {

/// The text, cut or filled to the width, and a blank.
std::string column(int width, const std::string& text) { return text::format("%-*.*s ", width, width, text.c_str()); }

std::string archColumn(const std::string& arch) { return column(6, arch); }

std::string ageColumn(const VelkaRequest& request, const std::string& age) {
  return request.longFormat ? column(19, age) : "";
}

std::string packageHeader(const VelkaRequest& request, std::size_t count) {
  return text::cat(ageColumn(request, "Age"), "Package - ", count, '\n');
}

std::string packageLine(const VelkaRequest& request, const QMVelka& package) {
  std::tm built{};
  localtime_r(&package.age, &built);
  return text::cat(ageColumn(request, toString(std::put_time(&built, "%F %T"))), package.name, '-', package.version,
                   '.', package.release, '.', package.arch, '\n');
}

/// A read that fails halfway is reported, and what it brought is still listed.
template <class Item>
std::vector<Item> readList(int (*read)(Repo*, int, std::vector<Item>&, std::string&), const char* noun, Repo* repo,
                           int familyID, const VelkaRequest& request) {
  std::vector<Item> items;
  if (std::string errmsg; read(repo, familyID, items, errmsg) < 0) {
    if (items.empty()) tool::fail(programName(), ": no ", noun, "s for family identifier for - ", request.family());
    tool::say(programName(), " : ", noun, " count differs from expected for - ", request.family());
  }
  return items;
}

std::string moduleLine(bool longFormat, const std::string& name, const std::string& api, const std::string& applies) {
  if (!longFormat) return name + '\n';
  return text::format("%-30.30s %-10.10s %-35.35s\n", name.c_str(), api.c_str(), applies.c_str());
}

std::string describe(const VelkaSystemType& type) {
  const auto shown = [](const char* field) { return field ? field : "(null)"; };
  return text::cat(shown(type.name), ' ', shown(type.version), ' ', shown(type.arch));
}

}  // namespace

bool listModules(bool longFormat) {
  const std::vector<std::string> files = moduleFiles();
  if (files.empty()) return false;
  std::cout << moduleLine(longFormat, "Name", "API", "Applies");
  for (const std::string& file : files) {
    if (const auto loaded = VelkaModule::load(file)) {
      const std::string api = text::cat(loaded->version().major, '.', loaded->version().minor);
      std::cout << moduleLine(longFormat, file, api, describe(loaded->systemType()));
    }
  }
  return true;
}

void listPackages(Repo* repo, int familyID, const VelkaRequest& request) {
  const auto read = request.mode == VelkaRequest::Mode::Conflicts ? getVelkasForExclusion : getVelkas;
  const std::vector<QMVelka> packages = readList(read, "package", repo, familyID, request);
  std::cout << packageHeader(request, packages.size());
  for (const QMVelka& package : packages) std::cout << packageLine(request, package);
}

void listExclusions(Repo* repo, int familyID, const VelkaRequest& request) {
  const std::vector<QMExclusion> exclusions = readList(getExclusions, "exclusion", repo, familyID, request);
  if (exclusions.empty()) {
    tool::say(programName(), " : no exclusions for - ", request.family());
    return;
  }
  std::cout << archColumn("Arch") << packageHeader(request, exclusions.size());
  for (const QMExclusion& exclusion : exclusions) {
    std::cout << archColumn(exclusion.arch) << packageLine(request, exclusion.velka);
  }
}
