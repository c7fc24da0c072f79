// The changes that take more than a list of statements. update_table.cpp gives them their numbers and their order.
#pragma once

#include <string>
#include <vector>

#include "libqmrepo/catalogue/families.h"
#include "libqmrepo/platforms/platforms.h"
#include "libqmrepo/settings/setting_keys.h"
#include "upgrade/statements.h"

// seed_updates.cpp

Change addTextType();
Change addPackageCategories();
Change addPlatformRoots();

struct Editions {
  QMPlatformLabel root;
  std::vector<std::string> names;
  std::string failure = "Unable to update platform graph: ";
  /// The update counts as applied when this many of the first names are there.
  std::size_t markers = 1;
};
Change addEditions(Editions editions);

// setting_updates.cpp

struct BuiltinKey {
  BuiltinKey(const char* name, std::vector<int> moreFlags = {}, const char* actionType = "Set Variable")
      : name(name), moreFlags(std::move(moreFlags)), actionType(actionType) {}

  std::string name;
  std::vector<int> moreFlags;
  std::string actionType;
};

/// Counts as applied when the key at position `probe` is there. Any other key that is there makes it fail.
Change addKeys(std::vector<BuiltinKey> keys, std::size_t probe = 0);
/// The same, but keys that are there are passed over.
Change addMissingKeys(std::vector<BuiltinKey> keys, std::size_t probe);
Change addInitialKeys();
Change removeKey(const std::string& name);
Change flagTemplateKeys();
Change flagUnsafeSettings();
Change securePasswords();

// privilege_updates.cpp

Change enableManageBuild();
Change addBuildGroupPrivileges();

// recipe_updates.cpp

Change addRecipeTypes();
Change giveRecipesTypes();
Change giveRecipesFamilies();

// family_updates.cpp

Change giveFamiliesSystems();
Change deriveFamilyFlags();
Change moveSourceMedia();
Change addKernelDependencies();

// machine_updates.cpp

Change moveAddressesToInterfaces();

// source_media.cpp

/// Moves the media that older imports left below /@Dizedared@ into a new source package of the family.
void convertFamilySourceMedia(Repo* repo, const QMFamily& family);
