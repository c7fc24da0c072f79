#include <Poco/Exception.h>
#include <gmock/gmock.h>

#include <set>

#include "shell/frame/command.h"
#include "shell/frame/output.h"
#include "shell/frame/polling.h"
#include "shell/frame/records.h"
#include "shell/help/help.h"

namespace {

using testing::ElementsAre;
using Words = std::vector<std::string>;

TEST(CommandTable, NoTwoCommandsShareAnOrderOrAHelpRank) {
  std::set<int> orders;
  std::set<int> ranks;
  for (const CommandEntry& command : commandTable()) {
    SCOPED_TRACE(text::cat(command.verb, ' ', command.noun));
    EXPECT_TRUE(command.order > 0 && orders.insert(command.order).second);
    EXPECT_TRUE(ranks.insert(command.help.rank).second);  // Only help itself has none.
  }
}

struct Data {
  std::vector<int> ids;
  std::string name = "-";
  int permission = 0;
  bool full = false;
};

/// The filled record, or the complaint.
std::string parse(const Words& words) {
  const std::vector<Option<Data>> options = {
      Option("rackid", "i", "rack id", &Data::ids, positiveIdAsTyped("rack id")).repeatable().valueName("number"),
      Option("rackmode", "f", "mode", &Data::permission,
             octalPermission("{text} is too little", "{number} is too much")),
      Option("rack", "r", "rack name", &Data::name, NonEmptyText{}).required(),
      Option("full", "f", "all fields", &Data::full),
  };
  try {
    Data data;
    processOptions(options, words, data);
    return text::cat(data.name, ' ', text::join(data.ids, ","), ' ', data.permission, data.full ? " full" : "");
  } catch (const Poco::Exception& error) {
    return error.displayText();
  }
}

TEST(Options, AreReadOrRefused) {
  const std::pair<Words, std::string> cases[] = {
      {{"--rack=a", "--rackid=0x10", "-i010", "--RACKI:12abc", "--rackmode=640", "--fu"}, "a 16,8,12 416 full"},
      {{"-r{option}"}, "{option}  0"},
      {{}, "Required option not specified: rack"},
      {{"--rackid", "5", "--rack=a"}, "Missing option argument: rackid requires number"},
      {{"-r", "a"}, "Missing option argument: r requires rack name"},
      {{"--rack="}, "Invalid option argument: --rack option argument is an empty string."},
      {{"--rackid="}, "Invalid option argument: --rackid option argument is non-numeric string "},
      {{"--rackid=2147483648"}, "Invalid option argument: --rackid option argument is non-numeric string 2147483648"},
      {{"--rackid=0x0{option}"}, "Invalid option argument: --rackid option not a valid rack id (0x0{option})"},
      {{"--rackmode=577"}, "Invalid option argument: 577 is too little"},
      {{"--rackmode=1000"}, "Invalid option argument: 512 is too much"},
      {{"--rack=a", "--rack=b"}, "Option must not be given more than once: rack"},
      {{"--full=yes"}, "Unexpected option argument: full=yes"},
      {{"--rac=a"}, "Ambiguous option specified: rac=a"},
      {{"-f"}, "Ambiguous option specified: f"},
      {{"--shelf"}, "Unknown option specified: shelf"},
      {{"--"}, "Unknown option specified"},
      {{""}, R"(Invalid option argument: "" is not a valid option.  It is empty!)"},
      {{"-"}, R"(Invalid option argument: "-" is not a valid option.  It is too small to be --<something>!)"},
  };
  for (const auto& [words, outcome] : cases) EXPECT_EQ(parse(words), outcome) << text::join(words, " ");
}

TEST(Options, AreNoAbbreviationsWhereTheyAreWholeNamesOfNeighbours) {
  struct Group {
    int id = 0;
  };
  const std::vector<Option<Group>> options = {Option("groupid", "g", "group id", &Group::id, Number{})};
  const std::pair<Words, std::string> cases[] = {
      {{"--groupid=1"}, "1"},
      {{"--groupi=2"}, "2"},
      {{"--gro:3"}, "3"},
      {{"-g4"}, "4"},
      {{"--group=5"}, "Unknown option specified: group=5"},
      {{"--GROUP:6"}, "Unknown option specified: GROUP:6"},
      {{"--group"}, "Unknown option specified: group"},
  };
  for (const auto& [words, outcome] : cases) {
    try {
      Group data;
      processOptions(options, words, data, {"folder", "group"});
      EXPECT_EQ(std::to_string(data.id), outcome) << words[0];
    } catch (const Poco::Exception& error) {
      EXPECT_EQ(error.displayText(), outcome) << words[0];
    }
  }
}

TEST(Help, WrapsBetweenWords) {
  const std::string fits = "  " + std::string(73, 'a');
  const std::string shorter = fits.substr(0, 70);
  const std::string longer = fits + "aaaaa";
  EXPECT_THAT(wrapOptionLine(fits), ElementsAre(fits));
  EXPECT_THAT(wrapOptionLine(fits + "   "), ElementsAre(fits + " "));
  EXPECT_THAT(wrapOptionLine(fits + " b"), ElementsAre(fits + " ", "          b"));
  EXPECT_THAT(wrapOptionLine(shorter + "   across"), ElementsAre(shorter + " ", "          across"));
  EXPECT_THAT(wrapOptionLine(longer), ElementsAre(longer));
  EXPECT_THAT(wrapOptionLine(longer + " b"), ElementsAre(longer + " ", "          b"));
}

TEST(Lookups, TakeTheFirstMatchOrTheIdBeforeAUniqueName) {
  struct Named {
    int id;
    std::string name;
  };
  const std::vector<Named> all = {{1, "twin"}, {2, "only"}, {3, "twin"}, {4, ""}};
  EXPECT_EQ(findByIdOrName(all, 3, "only"), &all[1]);
  EXPECT_EQ(findByIdOrName(all, -1, "twin"), &all[0]);
  EXPECT_EQ(findByIdOrName(all, 9, ""), nullptr);
  EXPECT_EQ(findByIdOrUniqueName(all, 3, "only"), &all[2]);
  EXPECT_EQ(findByIdOrUniqueName(all, 9, "only"), &all[1]);
  EXPECT_EQ(findByIdOrUniqueName(all, -1, "twin"), nullptr);
  EXPECT_EQ(findByIdOrUniqueName(all, 9, ""), nullptr);
}

TEST(Output, SizesAndPermissions) {
  const std::pair<std::int64_t, std::string> sizes[] = {
      {-5, "-5B"},        {1023, "1.02e+03B"},           {1536, "1.5KB"},
      {1000000, "977KB"}, {(1 << 20) - 1, "1.02e+03KB"}, {1LL << 50, "1.02e+03TB"}};
  for (const auto& [bytes, shown] : sizes) EXPECT_EQ(formatByteSize(bytes), shown);
  const auto [user, group, other] = splitPermissionDigits(0752);
  EXPECT_EQ(permissionString(user, group, other), "rwxr-x-w-");
}

TEST(Polling, SlowsDownAndGivesUpOnlyAfterTheLimit) {
  std::int64_t now = 1000;
  std::string pauses;
  const Clock clock{[&] { return now; }, [&](int seconds) { now += seconds, pauses += std::to_string(seconds); }};
  EXPECT_TRUE(pollUntil([&] { return now >= 1055; }, std::nullopt, clock));
  EXPECT_EQ(pauses, "111111111122222333344555");
  pauses.clear();
  EXPECT_FALSE(pollUntil([] { return false; }, 2, clock));
  EXPECT_EQ(pauses, "111");
}

}  // namespace
