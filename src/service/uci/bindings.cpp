// A UCI table is bound to a recipe or a family by a dependency in the UCI domain.
#include "libqmrepo/catalogue/dependencies.h"
#include "libqmrepo/catalogue/families.h"
#include "libqmrepo/recipes/recipes.h"
#include "service/uci/uci.h"

namespace {

int familyOf(const QMRecipeInfo& recipe) { return recipe.getFamilyID(); }
int familyOf(const QMFamily& family) { return family.getID(); }

/// Without a table it is the example that lists the source's bindings.
QMDependency binding(const Request& request, const auto& source, const QMDependencyObject& table = {}) {
  return QMDependency(request.repo(), familyOf(source), {source.getObjectType(), source.getID()}, table)
      .setDomain(QM_DOM_UCI);
}

template <class Source>
void bindTable(Request& request, const char* hmac, int tableID, std::string_view kind, int sourceID) {
  checkRecordID(tableID, kUciTable);
  checkRecordID(sourceID, kind);
  request.identify(hmac, Blame::Server);
  const auto table = loadOrExplain<UCITable>(request, tableID, "UCI Table");
  const auto source = loadOrExplain<Source>(request, sourceID, kind);
  blamingServer(request, text::cat(": Failed to create new dependency for ", kind, " and UCI."), [&] {
    binding(request, source, {UCITable::getObjectType(), table.getID()})
        .setEnforcement(QM_DEP_DEFAULT)
        .pushToDatabase();
  });
}

/// In the order in which they were bound. Those of the recipe's family are not among them.
std::vector<UCITable> tablesOf(const Request& request, const QMRecipeInfo& recipe) {
  std::vector<QMDependency> links;
  binding(request, recipe).getDependencies(links);
  std::vector<UCITable> tables;
  for (const QMDependency& link : links) {
    const auto [type, id] = link.getDestination();
    if (type != QM_DEP_TYPE_UCI_TABLE) {
      throw clientFault(" Unexpected dependency type.",
                        text::cat(" Expected QM_DEP_TYPE_UCI_TABLE, but found dependency type ", int{type}));
    }
    tables.push_back(loaded<UCITable>(request.repo(), id));
  }
  return tables;
}

}  // namespace

int qmt__bindUCITableToRecipe(soap* context, const char* hmac, int tableId, int recipeId, t__status& /*result*/) {
  return serve(context, __func__,
               [&](Request& request) { bindTable<QMRecipeInfo>(request, hmac, tableId, "recipe", recipeId); });
}

int qmt__bindUCITableToFamily(soap* context, const char* hmac, int tableId, int familyId, t__status& /*result*/) {
  return serve(context, __func__,
               [&](Request& request) { bindTable<QMFamily>(request, hmac, tableId, "family", familyId); });
}

int qmt__getUCITablesForRecipe(soap* context, const char* hmac, int recipeId, ArrayOfUciTable& uciTables) {
  return serve(context, __func__, [&](Request& request) {
    checkRecordID(recipeId, "recipe");
    request.identify(hmac, Blame::Server);
    const auto recipe = loadOrExplain<QMRecipeInfo>(request, recipeId, "recipe");
    blamingServer(request, ": Failed to get UCI table data for recipe.",
                  [&] { request.fill(uciTables, tablesOf(request, recipe), toSoapUciTable); });
  });
}
