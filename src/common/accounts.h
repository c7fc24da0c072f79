// The accounts of this machine, by user id, as the programs name the user whose installation it is.
//
// A program that carries the C library inside it (qm_self_contained) asks no name service: its C library would load
// the modules that nsswitch.conf names, which are built for the shared one, into the program, and one of them crashes
// it (libnss_systemd, which is asked for every id that /etc/passwd lacks, as a container's). Such a program is linked
// with local_accounts.cpp, which reads /etc/passwd alone; every other with accounts.cpp, which asks the name service.
// An id that neither knows, a bare uid, is named by its number.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace accounts {

struct Account {
  std::string name;
  gid_t group = 0;
  std::string home;
};

/// The account of the user id, where this machine has one.
std::optional<Account> byId(uid_t user);

struct Member {
  std::string name;
  /// Nothing for a name that the entry gives and no account has.
  std::optional<uid_t> id;
};

struct Group {
  std::string name;
  /// The accounts that the group's entry names, and those whose own group it is. One user may have more than one name.
  std::vector<Member> members;
};

/// The group of the id and everybody in it, where this machine has an entry for it.
std::optional<Group> groupById(gid_t group);

}  // namespace accounts
