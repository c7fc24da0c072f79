// Families and their distributions.
#include "libqmrepo/attributes/summaries.h"
#include "libqmrepo/catalogue/distributions.h"
#include "service/frame/conversions.h"
#include "service/recipes/recipe_types.h"

namespace {

// Decides from the family's flags whether a recipe type can be used with it. treeload's
// prepareFamily sets QM_FAMILY_FLAG_HAS_PACKAGES, so a family it has stored into offers the
// standard and lightweight types.
bool offers(const QMFamily& family, const QMRecipeType& type) {
  switch (type.getName()) {
    case QM_RECIPE_TYPE_STANDARD:
    case QM_RECIPE_TYPE_LIGHTWEIGHT: return family.getFlags().isSet(QM_FAMILY_FLAG_HAS_PACKAGES);
    case QM_RECIPE_TYPE_BASIC: return family.getFlags().isSet(QM_FAMILY_FLAG_KEYSTEAD);
    // A type without a case above is offered by no family, so a new type stays out of the
    // families' lists until it is added here.
    default: return false;
  }
}

// `types` is taken by value because it is cut down to what this family offers. The caller passes
// the same full list for each family, and a reference would lose types for the families that
// follow.
void toSoapFamilyInfo(const Request& request, const QMFamily& family, std::vector<QMRecipeType> types,
                      t__FamilyInfo& info) {
  toSoapNVRA(request, family, info.family);
  // Must come after toSoapNVRA, so that this value stands whatever that call has put into the
  // field.
  info.family.release = request.copy("");
  info.os = request.copy(family.getOS());
  std::erase_if(types, [&](const QMRecipeType& type) { return !offers(family, type); });
  toSoapRecipeTypes(request, types, info.recipeTypes);
}

void toSoapDistributionInfoArray(const Request& request, const std::vector<QMDistribution>& distributions,
                                 qmt__ArrayOfDistributionInfoResponse& response) {
  request.fill(response.distributions, distributions,
               [&](const Request&, const QMDistribution& distribution, t__DistributionInfo& info) {
                 info.id = distribution.getID();
                 info.name = request.copy(distribution.getName());
                 info.familyid = distribution.getFamilyID();
                 info.lmb = request.copy(distribution.getLastModifiedBy());
                 info.lmd = static_cast<int>(distribution.getLastModifiedDate());
               });
}

std::vector<QMDistribution> allDistributions(const Request& request) {
  return request.listThrowing<QMDistribution>(": Failed to get distribution data.", QMDistribution::getDistributions,
                                              -1);
}

/// The one with the id if that is valid, else those of the name in every family.
std::vector<QMDistribution> identifiedDistributions(const Request& request, int id, const char* name) {
  // A positive id decides alone, and the name is then not compared: id 12 with the name "Base"
  // gives distribution 12, whatever it is called.
  if (id > 0) {
    const auto found =
        request.find<QMDistribution>(id, text::cat(": Failed to get data for distribution (id = ", id, ")."));
    // An id that is not found gives an empty list, as a name that matches nothing does.
    if (!found) return {};
    return {*found};
  }
  auto distributions = allDistributions(request);
  // The match is exact, including case. Several can remain, since treeload asks for a distribution
  // "Base" in each family it stores into. The comparison needs a name that is not null, which the
  // check in qmt__getIdentifiedDistributions ensures whenever the id is not positive.
  std::erase_if(distributions, [&](const QMDistribution& distribution) { return distribution.getName() != name; });
  return distributions;
}

}  // namespace

int qmt__getAvailableFamilies(soap* context, qmt__getFamilyInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    const auto families =
        request.listThrowing<QMFamily>(": Failed to get existing family data.", QMFamily::getAllFamilies);
    // Without families there is nothing to fill, and the recipe types need not be read.
    if (families.empty()) return;
    // Read once, outside the loop over the families; toSoapFamilyInfo narrows its own copy.
    const auto types =
        request.listThrowing<QMRecipeType>(": Failed to get recipe type data.", QMRecipeType::getAllTypes);
    request.fill(response.info, families, [&](const Request&, const QMFamily& family, t__FamilyInfo& info) {
      toSoapFamilyInfo(request, family, types, info);
    });
  });
}

int qmt__updateSummaryInfoForFamily(soap* context, const char* hmac, int familyID, t__status& result) {
  return serve(context, __func__, [&](Request& request) {
    Arguments().id(familyID, "family").check();
    request.identify(hmac);
    request.call(text::cat(": Failed to update summary data for family (id =", familyID, ")."),
                 updateSummaryDataForFamily, familyID);
    result = 0;
  });
}

int qmt__getAllDistributions(soap* context, const char* hmac, qmt__ArrayOfDistributionInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    request.identify(hmac);
    toSoapDistributionInfoArray(request, allDistributions(request), response);
  });
}

int qmt__getIdentifiedDistributions(soap* context, const char* hmac, int id, const char* name,
                                    qmt__ArrayOfDistributionInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    // Either one is enough: id 0 with the name "Base" passes, and so does id 12 without a name.
    // identifiedDistributions relies on this.
    checkArgument(id > 0 || !isEmpty(name), "Neither name nor valid distribution ID specified.");
    request.identify(hmac);
    toSoapDistributionInfoArray(request, identifiedDistributions(request, id, name), response);
  });
}
