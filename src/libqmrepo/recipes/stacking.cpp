#include "libqmrepo/recipes/stacking.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "common/text.h"
#include "libqmcgen/qmlogger.h"
#include "libqmrepo/attributes/attributes.h"
#include "libqmrepo/settings/hooks.h"

bool QMRepoDabs::questionable_query_char(int character) {
  constexpr std::string_view kPunctuation = "\"'();\\\x7f";
  return (character >= 0 && character < ' ') || std::ranges::count(kPunctuation, character) > 0;
}

bool QMRepoDabs::anysinglequotesorcontrol(const std::string& user) {
  return std::ranges::any_of(user, questionable_query_char);
}

int appendDABToDAB(Repo* repo, int dabid, int to_dab, const std::string& user, const std::vector<std::string>& groups,
                   std::string& errmsg) {
  if (dabid == to_dab) {
    errmsg = text::cat("Source and Destination DAB ids are identical (", dabid, ").");
    return -1;
  }
  if (QMRepoDabs::anysinglequotesorcontrol(user)) {
    errmsg = "User name must not have quotes or other odd characters. Please use a normal user id.";
    return -1;
  }
  if (hookCombineDAB(repo, to_dab, dabid, user, groups, errmsg) < 0) {
    std::fprintf(stderr, "appendDABToDAB: adding dab %d to dab_id %d settings2 hook failed\n", dabid, to_dab);
    return -1;
  }
  if (copyObjectExtendedAttributes(repo, QM_EA_TYPE_RECIPE, dabid, to_dab, user, groups, errmsg) < 0) {
    QMLoggerLogmsg(text::cat("appendDABToDAB: adding DAB ", dabid, " to DAB ", to_dab,
                             " extended attributes hook failed (reason: ", errmsg, ")."));
    return -1;
  }
  return to_dab;
}
