// A small family, and Ann's new recipe "web" on its kernel. Bob has the same privileges as she.
#pragma once

#include <gmock/gmock.h>

#include "common/text.h"
#include "common/vocabulary/stackdefs.h"
#include "libqmrepo/recipes/recipe_types.h"
#include "support/family_builder.h"
#include "support/service.h"

// The members at the end are initialised in the order of their declaration, and the later ones
// call the service: `web` needs `ann`, `standard` and `kernel`, so moving it up would pass
// uninitialised values to createRecipe().
class RecipeServiceTest : public ServiceTest {
 protected:
  int typeID(QMRecipeTypeName name) const { return QMRecipeType(repo, name).getID(); }

  int createRecipe(const char* identity, const char* name) {
    qmt__newRecipeResponse created;
    EXPECT_EQ(answer(service.newRecipe(identity, name, standard, kernel, created)), kOk);
    return created.id;
  }

  int push(const char* identity, int recipe, const std::string& specification) {
    t__IDResponse added;
    // A refusal fails the test without ending it, so the ID returned after one means nothing.
    EXPECT_EQ(
        answer(service.newRecipeExtendedAttribute(identity, recipe, RecipeStackEAName, specification.c_str(), added)),
        kOk);
    return added.id;
  }

  const std::vector<QMPrivilege::ActionType> all{QMPrivilege::DABCreate, QMPrivilege::DABAttr, QMPrivilege::DABData};
  const char* const ann = addUser("ann", all);
  // Unlike Ann, Bob is put in "staff", which lets tests open a recipe to him through its group.
  const char* const bob = addUser("bob", all, {"staff"});
  FamilyBuilder family{repo};
  const int kernel = family.kernel(family.package("kernel"));
  const int bash = family.package("bash");
  // Its 100 bytes reappear in the sizes that tests expect.
  const int shell = family.file(bash, "/bin/bash", std::string(100, 'x'));
  const int standard = typeID(QM_RECIPE_TYPE_STANDARD);
  const int web = createRecipe(ann, "web");
};
