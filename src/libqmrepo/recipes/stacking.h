// Stacking one recipe onto another, which gives it the first one's settings and extended attributes.
#pragma once

#include <string>
#include <vector>

class Repo;

namespace QMRepoDabs {

/// Control characters, quotes, parentheses, the semicolon and the backslash. Nothing beyond ASCII is.
bool questionable_query_char(int character);
bool anysinglequotesorcontrol(const std::string& user);

}  // namespace QMRepoDabs

/// Stacks the recipe `dabid` onto `to_dab`, and returns `to_dab`. The target keeps its own stack instructions.
/// The caller sees to it that both exist and that the user may change the target. What was copied before a failure
/// stays.
int appendDABToDAB(Repo* repo, int dabid, int to_dab, const std::string& user, const std::vector<std::string>& groups,
                   std::string& errmsg);
