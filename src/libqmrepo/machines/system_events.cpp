/*
 * Runs one SELECT over the event log, filtered by host if a name is given, and appends each row to
 * the caller's list.
 */
#include "libqmrepo/machines/system_events.h"

#include "common/text.h"
#include "libqmrepo/sqlite/query.h"

int getSystemEvents(Repo* repository, const std::string& hostname, unsigned int maxEvents,
                    std::vector<QMSystemEvent>& events, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    const auto list = [&](std::string_view filter, const auto&... host) {
      auto sql =
          text::cat("SELECT ReceivedAt, FromHost, Message FROM SystemEvents ", filter, "ORDER BY ReceivedAt DESC ");
      // The limit follows the descending sort, so it cuts off the oldest rows.
      if (maxEvents != 0) sql += Stmt::limitRowsSyntax(maxEvents);
      query(repository, QM_STMT_getSystemEvents, sql, host...).forEach([&](Stmt& row) {
        QMSystemEvent& event = events.emplace_back();
        row.collectInto(event.receivedAt, event.fromHost, event.message);
      });
      return 0;
    };
    // The host is bound only where the filter has a "?" for it.
    return hostname.empty() ? list("") : list("WHERE FromHost = ? ", hostname);
  });
}
