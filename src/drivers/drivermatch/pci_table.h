// The table in which a kernel module lists the PCI devices that it drives.
#pragma once

#include "drivers/drivermatch/inputs.h"
#include "drivers/objects/object_context.h"

/// Whether the module, whose symbols are loaded, lists one of the devices. Only vendor and device count, and no value
/// is a wildcard. A damaged table is reported and matches nothing.
bool drivesAnyOf(ObjectContext& module, const ObjectHeader& header, const PciIdSet& devices);
