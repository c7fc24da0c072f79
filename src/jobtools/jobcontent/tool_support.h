// The start-up steps that the tools over the repository have in common.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/options/getopt_table.h"
#include "libqmrepo/sqlite/repo.h"

/// Ends the tool if the repository cannot be opened.
std::unique_ptr<Repo> openRepository(const std::string& path);

/// The action of an option whose value is a path, plain or in file-URL form.
options::Valued storeDecoded(std::string& path);

/// The 32-bit number that the text begins with.
std::optional<int> leadingNumber(const std::string& text, int base);

/// The decimal number that the text begins with, 0 if there is none. Ends the tool if it does not fit, with a message
/// after the given lead.
int dentryArgument(const std::string& text, const std::string& lead = {});
