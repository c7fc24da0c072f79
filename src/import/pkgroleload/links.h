// How pkgroleload stores a link: one that is refused is logged, and the run goes on.
#pragma once

#include <Poco/Logger.h>

#include <optional>
#include <string>

#include "import/roles/family_writer.h"
#include "libqmrepo/catalogue/packages.h"

/// One end of a link, and what messages call it.
struct LinkEnd {
  LinkEnd(QMDependencyObject end, const std::string& kindAndName);
  explicit LinkEnd(const QMPackage& package);

  QMDependencyObject object;
  std::string label;
};

/// Returns the link's id, unless it is refused. That is a notice if the link is stored already, and else an error,
/// which calls the link `what`.
std::optional<int> storeOrLog(FamilyWriter& writer, Poco::Logger& logger, const QMDependency& link,
                              const std::string& what);

/// The same for a link that messages call a "dependency for FROM on TO".
void addDependency(FamilyWriter& writer, Poco::Logger& logger, const LinkEnd& from, const LinkEnd& to,
                   QMDepDomain domain, QMDepEnforcement enforcement);
