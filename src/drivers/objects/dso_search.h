// From a candidate path to the shared object that it means, with every link on the way.
#pragma once

#include <optional>
#include <string>

#include "drivers/objects/object_context.h"

/// A record as the trace shows it.
std::string describe(const DsoIdentity& identity);

/// Accepts a link, or an object of the needing object's ABI and byte order.
std::optional<DsoIdentity> verifyDso(const ObjectContext& context, const std::string& candidate,
                                     const std::string& from);

/// Appends the links that lead from the candidate to an acceptable object, and then that object, to `fo_identified`.
/// In the repository these include linked directories. False, with nothing appended, if there is no such object.
bool identifyDso(ObjectContext& context, const std::string& candidate, const std::string& from);
