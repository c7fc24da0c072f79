#include "shell/logs/actions.h"

#include <array>
#include <ctime>
#include <map>

#include "common/csv.h"
#include "shell/frame/command.h"
#include "shell/frame/output.h"
#include "shell/frame/records.h"

namespace {

ActionRecord toActionRecord(const t__Action& action) {
  return {.type = textOf(action.type),
          .desc = textOf(action.desc),
          .object = action.object,
          .oldval = textOf(action.oldval),
          .newval = textOf(action.newval),
          .user = textOf(action.user),
          .date = action.date};
}

enum class TimeFormat { Locale, Short, Unix, Fixed };

struct ActionsOptionData {
  int objectId = -1;
  std::string types;
  std::string subTypes;
  int limit = 0;
  TimeFormat timeFormat = TimeFormat::Locale;
  bool csv = false;
};

std::string utcText(std::time_t seconds, const char* pattern) {
  std::tm time{};
  std::array<char, 64> buffer{};
  if (::gmtime_r(&seconds, &time)) std::strftime(buffer.data(), buffer.size(), pattern, &time);
  return buffer.data();
}

std::string timeText(std::int64_t date, TimeFormat format) {
  if (format == TimeFormat::Locale) return utcText(date, "%c");
  if (format == TimeFormat::Short) return utcText(date, "%m/%d/%y %H:%M:%S");
  if (format == TimeFormat::Fixed) return utcText(date, "%Y%m%d%H%M%S");
  return std::to_string(date);
}

std::string withSingleBlanks(std::string value) {
  value.erase(std::unique(value.begin(), value.end(), [](char a, char b) { return a == ' ' && b == ' '; }),
              value.end());
  return value;
}

void printCsv(const std::vector<ActionRecord>& actions, TimeFormat format) {
  printLine("Date,Type,Option,OID,User,Message");
  for (const ActionRecord& action : actions) {
    std::vector<std::string> fields = {timeText(action.date, format), action.type, action.desc,
                                       std::to_string(action.object), action.user};
    for (const std::string& value : {action.newval, action.oldval}) {
      if (!value.empty()) fields.push_back(withSingleBlanks(value));
    }
    std::ranges::transform(fields, fields.begin(), csvField);
    printLine(text::join(fields, ","));
  }
}

void printTable(const std::vector<ActionRecord>& actions, TimeFormat format) {
  const auto dateWidth = static_cast<int>(timeText(actions.front().date, format).size());
  const Columns table{
      .columns = {{"Date", dateWidth}, {"Type", 20}, {"Option", 10}, {"OID", 8}, {"User", 9}, {" Message"}}, .gap = ""};
  table.printHeader();
  for (const ActionRecord& action : actions) {
    table.printRow(timeText(action.date, format), action.type, action.desc, action.object, action.user,
                   text::cat(' ', withSingleBlanks(action.newval), withSingleBlanks(action.oldval)));
  }
}

int printActionsCommand(ShellSession& session, const ActionsOptionData& options) {
  const auto actions =
      getFilteredObjectActions(session, options.objectId, options.types, options.subTypes, options.limit);
  if (actions.empty()) {
    printError("No actions are accessible. ");
  } else if (options.csv) {
    printCsv(actions, options.timeFormat);
  } else {
    printTable(actions, options.timeFormat);
  }
  return 0;
}

void setTimeFormat(ActionsOptionData& options, const OptionArgument& argument) {
  const std::map<std::string, TimeFormat> formats = {{"locale", TimeFormat::Locale},
                                                     {"short", TimeFormat::Short},
                                                     {"unix", TimeFormat::Unix},
                                                     {"fixed", TimeFormat::Fixed}};
  if (const auto format = formats.find(NonEmptyText{}(argument)); format != formats.end()) {
    options.timeFormat = format->second;
  } else {
    printError("--time value of \"", argument.text, "\" is not valid and will be ignored.");
  }
}

const CommandGroup<ActionsOptionData> kCommands = {
    {.verb = "print",
     .noun = "actions",
     .options = {Option("object", "o", "object id number", &ActionsOptionData::objectId, positiveId("object id")),
                 Option("type", "t", "action TYPE", &ActionsOptionData::types, AnyText{}).valueName("record type"),
                 Option("subtype", "t", "actions SUBTYPE", &ActionsOptionData::subTypes, AnyText{})
                     .valueName("record subtype"),
                 Option<ActionsOptionData>("time", "t", "TIME FORMAT", setTimeFormat).valueName("time format"),
                 Option("limit", "l", "LIMIT", &ActionsOptionData::limit, Number{}),
                 Option("csv", "c", "output in CSV", &ActionsOptionData::csv)},
     .help = {.lines = {"TIME FORMAT is one of locale, short, unix, fixed",
                        "actions TYPE is one list of types (i.e. repo.dabs,repo.machines)",
                        "actions SUBTYPE is one list of types (i.e. insert,update)",
                        "If LIMIT is 0, no restriction (default)",
                        "If LIMIT is > 0, only display the oldest LIMIT records",
                        "If LIMIT is < 0, only display the newest LIMIT records"}},
     .run = printActionsCommand},
};

}  // namespace

std::vector<ActionRecord> getJobActions(ShellSession& session, int jobId) {
  const std::string failure = text::cat("Unable to find any status for job id", jobId);
  return recordsOf(session.call(failure, &Vux::getJobActions, jobId), toActionRecord);
}

std::vector<ActionRecord> getFilteredObjectActions(ShellSession& session, int objectId, const std::string& types,
                                                   const std::string& subTypes, int count) {
  return recordsOf(
      session.call("Unable to find any actions", &Vux::getFilteredObjectActions, objectId, types, subTypes, count),
      toActionRecord);
}
