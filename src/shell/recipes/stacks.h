// Stack specifications: the option that takes them, the service's judgement of them, and their way into a recipe.
#pragma once

#include <string>
#include <vector>

#include "shell/frame/session.h"
#include "shell/recipes/recipe_options.h"

Option<DabOptionData> stackOption();
void printStackSpecificationHelp();

/// Whether what the specification names exists in the family; if not, the reason is printed. If the service cannot
/// tell, that is reported too, and the command goes on but will end with 1.
bool validateStack(ShellSession& session, int familyId, const std::string& specification);

/// Appends to a recipe's stack. Each specification is a request of its own, so a failure leaves those before it stored.
struct StackWriter {
  ShellSession& session;
  int familyId;
  int recipeId;
  std::string recipeName;
  bool recipeIsNew;

  /// For a specification that has been validated.
  void store(const std::string& specification) const;
  /// Stores the specification if it is valid.
  [[nodiscard]] bool add(const std::string& specification) const;
  /// Stores the valid ones, and names the others.
  void addEach(const std::vector<std::string>& specifications) const;
};
