// Loading the structures of an object into its header and context.
//
// Call readObjectHeader, then readSectionHeaders, then any of the others. Each says on standard error why it failed.
#pragma once

#include <string>
#include <vector>

#include "drivers/objects/object_context.h"

/// Classifies the object from its leading bytes: sets `fo_abi` and `fo_big_endian`.
SodepsStatus readObjectHeader(ObjectContext& context);
/// Also sets `fo_kind`.
SodepsStatus readSectionHeaders(ObjectContext& context, ObjectHeader& header);
/// Also sets `fo_interpreter`.
SodepsStatus readProgramHeaders(ObjectContext& context, ObjectHeader& header);

/// Fills `fo_symbols`.
SodepsStatus loadSymbols(ObjectContext& context, const ObjectHeader& header);
/// The relocations that apply to one section.
SodepsStatus loadRelocations(ObjectContext& context, const ObjectHeader& header, std::uint64_t section,
                             std::vector<RelocationEntry>& relocations);

/// The DT_NEEDED names that are new to the duplicate preventer. DT_RPATH is appended to `fo_dso_dirs` and DT_RUNPATH
/// to `fo_runpath_dirs`, each with $ORIGIN and ${ORIGIN} standing for the directory of `fo_path`.
SodepsStatus listElfNeeded(ObjectContext& context, const ObjectHeader& header, std::vector<std::string>& needed);
