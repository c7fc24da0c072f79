// Prefers x86_64, and wants no games. It says on standard output which build of it runs.
#include <velka.h>

#include <cstdio>
#include <cstdlib>

VelkaScore VELKA_system_scores[] = {{"i386", 1, nullptr}, {"x86_64", 2, nullptr}, {}};

namespace {

int conflicts(VelkaList* exclusions, VelkaList* packages) {
  std::printf("module %d.%d\n", MAJOR, MINOR);
  VELKA_filter_by_arch(exclusions, packages, VELKA_system_scores);
  return std::getenv("SAMPLE_FAILS") ? 0 : 1;
}

int allPackages(VelkaList* exclusions, VelkaList* packages) {
  const char* const names[] = {"games", nullptr};
  return VELKA_filter_by_name(exclusions, packages, names);
}

}  // namespace

const VelkaApiVersion VELKA_api_version = {MAJOR, MINOR};
const VelkaSystemType VELKA_system_type = {TYPE};
const VelkaFunctionTable VELKA_api_function_table = {conflicts, allPackages};
