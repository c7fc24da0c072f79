// Handing a stored file to another package of its family and distribution.
#pragma once

#include <string>

#include "libqmrepo/catalogue/packages.h"

/// A move keeps the file's id. A copy is a second file at the same path, with the contents and extended attributes
/// of the first. A directory goes alone, without its entries. Either leaves an audit row.
/// Returns the id of the file in the new package, or -1.
int moveOrCopyFileToPackage(Repo* repository, int newpackageid, int existingfileid, QMPackage::MoveOrCopy mc,
                            std::string& errmsg);
