#include "shell/frame/command_order.h"

#include <iterator>
#include <stdexcept>
#include <string>

namespace {

struct ListedCommand {
  std::string_view verb;
  std::string_view noun;
  int rank;
};

/// In the order of the table. A new command goes where its abbreviations should lose to those before it.
constexpr ListedCommand kCommands[] = {
    {"add", "key", 1},
    {"add", "machine", 2},
    {"add", "package", 3},
    {"add", "privilegetorole", 7},
    {"add", "recipe", 4},
    {"add", "setting", 5},
    {"add", "stacktorecipe", 6},
    {"add", "ucicomponent", 8},
    {"add", "ucicomponenttotable", 9},
    {"add", "ucitable", 10},
    {"add", "ucivalue", 11},
    {"add", "ucitofamily", 12},
    {"add", "ucitorecipe", 13},
    {"add", "user", 14},
    {"add", "usertorole", 15},
    {"add", "virtualmachine", 16},
    {"add", "vrack", 17},
    {"add", "buildgroup", 18},
    {"add", "machinetogroup", 96},
    {"build", "job", 19},
    {"check", "settings", 20},
    {"combine", "recipes", 21},
    {"copy", "filetopackage", 22},
    {"delete", "job", 23},
    {"delete", "machine", 24},
    {"delete", "recipe", 25},
    {"delete", "setting", 26},
    {"delete", "ucivalues", 27},
    {"delete", "user", 28},
    {"delete", "vrack", 29},
    {"delete", "buildgroup", 30},
    {"find", "dabcandidates", 31},
    {"find", "files", 32},
    {"find", "kernels", 33},
    {"find", "missingfiles", 34},
    {"find", "source", 35},
    {"help", "", 0},
    {"identify", "machine", 36},
    {"job", "jobupload", 93},
    {"list", "directory", 37},
    {"move", "filetopackage", 39},
    {"move", "job", 40},
    {"move", "machine", 41},
    {"move", "recipe", 38},
    {"move", "setting", 42},
    {"move", "user", 43},
    {"move", "vrack", 44},
    {"move", "buildgroup", 45},
    {"poweroff", "machine", 46},
    {"print", "actions", 47},
    {"print", "applications", 48},
    {"print", "asifrecipe", 49},
    {"print", "asifjob", 50},
    {"print", "distributions", 51},
    {"print", "envtypes", 52},
    {"print", "families", 53},
    {"print", "folders", 54},
    {"print", "jobs", 55},
    {"print", "joboutputs", 94},
    {"print", "jobrequests", 56},
    {"print", "jobstatus", 57},
    {"print", "jobsummary", 58},
    {"print", "keys", 59},
    {"print", "machines", 60},
    {"print", "packages", 61},
    {"print", "permissions", 62},
    {"print", "privileges", 63},
    {"print", "settings", 68},
    {"print", "ranks", 64},
    {"print", "recipes", 65},
    {"print", "roles", 66},
    {"print", "serverroles", 67},
    {"print", "sysinfo", 69},
    {"print", "syslog", 70},
    {"print", "ucicomponents", 71},
    {"print", "ucitables", 72},
    {"print", "ucitypes", 73},
    {"print", "users", 74},
    {"print", "vracks", 75},
    {"print", "buildgroups", 76},
    {"reboot", "machine", 77},
    {"register", "vcenter", 78},
    {"remove", "privilegefromrole", 79},
    {"remove", "userfromrole", 80},
    {"request", "jobdetail", 81},
    {"remove", "machinefromgroup", 97},
    {"test", "jobstatus", 82},
    {"test", "machine", 83},
    {"test", "stack", 84},
    {"test", "vrack", 85},
    {"test", "buildgroup", 86},
    {"update", "recipe", 87},
    {"update", "machine", 88},
    {"update", "permissions", 89},
    {"update", "setting", 90},
    {"update", "summarydata", 91},
    {"update", "vrack", 92},
    {"update", "buildgroup", 95},
};

}  // namespace

CommandPlace placeOf(std::string_view verb, std::string_view noun) {
  for (auto command = std::begin(kCommands); command != std::end(kCommands); ++command) {
    if (command->verb == verb && command->noun == noun) {
      return {.order = static_cast<int>(command - std::begin(kCommands)) + 1, .rank = command->rank};
    }
  }
  throw std::logic_error("qmsh " + std::string(verb) + ' ' + std::string(noun) +
                         " is missing from the list of commands");
}
