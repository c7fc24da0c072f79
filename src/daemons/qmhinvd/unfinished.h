// The registrations that qmhinvd has begun and not finished, kept on disk, so that whichever qmhinvd the node sends
// its inventory to next finishes them.
//
// A registration is entered before its newMachine is sent, since qmrepod may still complete that call after qmhinvd
// has ended. It holds the machine's id once that is known, and leaves once every device is stored. The file has a
// line for each: the machine's id (0 while it is not known), a blank and the MAC address as the node sent it. It is
// replaced whole at every change, so however qmhinvd ends, the next one finds it as it was before the change or after.
// A line is only what the file says: whether its machine is still the node's, the registrar asks the service.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "daemons/qmhinvd/flags.h"

class UnfinishedRegistrations {
 public:
  /// Reads what an earlier qmhinvd left, and logs each line that it passes over. Throws std::system_error if the file
  /// is there and cannot be read.
  UnfinishedRegistrations(std::filesystem::path file, const HinvFlags& flags);

  /// The machine's id, or 0 while it is not known; nothing if the address has no unfinished registration.
  std::optional<int> find(const std::string& mac) const;

  // Each change is on disk when it returns. If it cannot be written, it throws std::system_error and changes nothing.
  void begin(const std::string& mac) { keep(mac, 0); }
  /// A text that is no MAC address, which the service refuses, is not kept.
  void keep(const std::string& mac, int machineID);
  void finish(const std::string& mac);

 private:
  void replace(std::map<std::string, int> machines);

  std::filesystem::path file_;
  /// By MAC address.
  std::map<std::string, int> machines_;
};
