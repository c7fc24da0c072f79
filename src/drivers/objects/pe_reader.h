// The header, the sections and the imports of PE objects, both PE32 and PE32+ (which every EFI kernel is).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "drivers/objects/object_context.h"

inline constexpr std::string_view kDosMagic = "MZ";

/// Whether an object that begins with kDosMagic is PE32+. Any doubt is left to readPeHeader.
bool isPe32Plus(ByteView leading);

SodepsStatus readPeHeader(ByteView leading, ObjectHeader& header);
SodepsStatus readPeSections(ByteView table, std::uint64_t count, std::vector<SectionHeader>& sections);

/// The imported and delay-loaded DLLs that are new to the duplicate preventer, in lower case.
SodepsStatus listPeImports(ObjectContext& context, const ObjectHeader& header, std::vector<std::string>& needed);
