/*
 * Labels the ends of links for messages, and stores links so that a refusal by the repository
 * becomes a log entry and an empty result. addDependency builds on storeOrLog and drops the id.
 */
#include "import/pkgroleload/links.h"

#include "common/text.h"

LinkEnd::LinkEnd(QMDependencyObject end, const std::string& kindAndName)
    : object(end), label(text::cat(kindAndName, " (id = ", end.id, ')')) {}

// The label reads like "package 'perl' (id = 12)".
LinkEnd::LinkEnd(const QMPackage& package)
    : LinkEnd({QM_DEP_TYPE_PACKAGE, package.id}, text::cat("package '", package.name, '\'')) {}

std::optional<int> storeOrLog(FamilyWriter& writer, Poco::Logger& logger, const QMDependency& link,
                              const std::string& what) {
  try {
    return writer.store(link);
  } catch (const QMRepoException& error) {
    const std::string message = text::cat("Database error creating ", what, " (reason: ", error.message(), ").");
    // A repeat is recognised by this text alone. If the repository worded it differently, repeats
    // would be logged as errors.
    if (error.message().find("Dependency collision on insert") != std::string::npos) {
      logger.notice(message);
    } else {
      logger.error(message);
    }
    return std::nullopt;
  }
}

void addDependency(FamilyWriter& writer, Poco::Logger& logger, const LinkEnd& from, const LinkEnd& to,
                   QMDepDomain domain, QMDepEnforcement enforcement) {
  storeOrLog(writer, logger, writer.link(from.object, to.object, domain, enforcement),
             text::cat("dependency for ", from.label, " on ", to.label));
}
