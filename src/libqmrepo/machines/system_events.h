// The server's system log, which a logger outside this system writes into the table `SystemEvents`.
#pragma once

#include <string>
#include <vector>

class Repo;

struct QMSystemEvent {
  std::string receivedAt;
  std::string fromHost;
  std::string message;
};

/// Appends the newest events first, and returns 0 or -1. An empty host name means every host; a count of 0, all events.
int getSystemEvents(Repo* repository, const std::string& hostname, unsigned int maxEvents,
                    std::vector<QMSystemEvent>& events, std::string& errmsg);
