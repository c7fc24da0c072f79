// A repository with one family and one package, for the tests of the catalogue.
#pragma once

#include <gmock/gmock.h>

#include "support/each.h"
#include "support/family_builder.h"
#include "support/repository.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

struct Catalogue : RepositoryTest {
  FamilyBuilder family{repo};
  int base = family.package("base");
};
