// ELF and PE objects, as sodeps and drivermatch read them.
#include "drivers/drivermatch/pci_table.h"
#include "drivers/object_builder.h"
#include "drivers/objects/dso_closure.h"
#include "drivers/objects/object_readers.h"
#include "fuzz/target.h"

namespace {

constexpr std::uint32_t kVendor = 0x8086;
constexpr std::uint32_t kDevice = 0x100e;

bool needsLibraries(const std::string& path) {
  ObjectContext object(0, path, nullptr);
  return generate_dsos_list(object) == SODEPS_OK && !object.fo_identified.empty();
}

bool drivesTheDevice(const std::string& path) {
  ObjectContext module(0, path, nullptr);
  ObjectHeader header;
  return readObjectHeader(module) == SODEPS_OK && readSectionHeaders(module, header) == SODEPS_OK &&
         loadSymbols(module, header) == SODEPS_OK && drivesAnyOf(module, header, {{kVendor, kDevice}});
}

}  // namespace

bool consume(const std::string& bytes) {
  const std::string path = fileWith(bytes);
  return needsLibraries(path) || drivesTheDevice(path);
}

std::vector<std::string> seeds() {
  std::vector<std::string> objects = {buildDll({"kernel32.dll", "user32.dll"}, {"shell32.dll"}),
                                      buildDll({"kernel32.dll"}, {"shell32.dll"}, true)};
  for (const ElfClass elfClass : {ElfClass{.is64 = true}, ElfClass{.is64 = false, .bigEndian = true}}) {
    objects.push_back(buildLibrary(elfClass, {{"libc.so.6", "libm.so.6"}, "/opt/lib:/srv/lib", "/lib/ld.so"}));
    for (const auto naming : {ModuleRecipe::kTableSymbol, ModuleRecipe::kNamedTable, ModuleRecipe::kRelocatedPointer,
                              ModuleRecipe::kStoredPointer}) {
      objects.push_back(buildModule(elfClass, {kVendor, kDevice, naming, {"probe"}, {"printk"}}));
    }
    objects.push_back(buildModule(
        elfClass, {.vendor = kVendor, .device = kDevice, .naming = ModuleRecipe::kNamedTable, .newerEntries = true}));
  }
  return objects;
}
