/*
 * Exercises the small helpers of the library one by one: number and path parsing, shell quoting,
 * allocation, URL coding, name filters, the logger, user lookup and names and addresses for
 * virtual machines. Most tests call a function directly and compare its result and its output
 * arguments, also after a failure. Functions that end the process are run in a child through
 * EXPECT_EXIT.
 */
#include <gmock/gmock.h>

#include <array>
#include <climits>

#include "common/files.h"
#include "libqmcgen/eth_gen.h"
#include "libqmcgen/namefilter.h"
#include "libqmcgen/path_names.h"
#include "libqmcgen/qmlogger.h"
#include "libqmcgen/safe_malloc.h"
#include "libqmcgen/safe_string.h"
#include "libqmcgen/url_coding.h"
#include "libqmcgen/user.h"
#include "libqmcgen/vmname.h"
#include "support/programs.h"

using testing::ElementsAre;

TEST(Strings, NumbersReportWhatIsWrongWithThem) {
  long value = 7;
  char* end = nullptr;
  // Without any digits the value is left as it was, here 7, whereas an overflow below sets it to
  // LONG_MAX.
  EXPECT_EQ(safe_strtol("x", &end, 0, &value), EINVAL);
  EXPECT_EQ(value, 7);
  // Base 0 lets the prefix decide, so 0x1F is read as 31 and end stops at the g.
  EXPECT_EQ(safe_strtol(" 0x1Fg", &end, 0, &value), 0);
  EXPECT_EQ(value, 31);
  EXPECT_STREQ(end, "g");
  EXPECT_EQ(safe_strtol("9223372036854775808", nullptr, 10, &value), ERANGE);
  EXPECT_EQ(value, LONG_MAX);
}

TEST(Strings, TokensAndLeadingDirectoriesAreWalkedInOrder) {
  std::vector<std::string> tokens;
  // The return value is where the next token starts, or npos after the last. Four slashes make
  // five tokens, so the empty ones at both ends and between the double slash are kept.
  for (std::size_t at = 0; at != std::string::npos;)
    at = getATokenFromAString("/a//b/", at, tokens.emplace_back(), "/");
  EXPECT_THAT(tokens, ElementsAre("", "a", "", "b", ""));

  const auto prefixes = [](const char* separators) {
    const char* path = "/usr\\lib/x";
    std::vector<std::string> found;
    // length carries the state from call to call: it starts at 0 and grows to the end of the next
    // prefix, until the whole path has been given.
    for (int length = 0; pathtok(path, &length, separators);) found.emplace_back(path, length);
    return found;
  };
  EXPECT_THAT(prefixes(kWindowsSeparators), ElementsAre("/", "/usr", "/usr\\lib", "/usr\\lib/x"));
  EXPECT_THAT(prefixes(kPosixSeparators), ElementsAre("/", "/usr\\lib", "/usr\\lib/x"));

  // The slashes at the seam are not doubled up further, but those already in the first part stay.
  EXPECT_EQ(joinPath("/a//", "/b"), "/a//b");
  EXPECT_EQ(safe_dirname("/a/b//"), "/a");
}

TEST(Strings, AQuotedWordPassesAShellUnchanged) {
  const std::string hostile = "it's $(a) `b` \"c\"\n\\";
  // A real shell does the unquoting. printf %s adds no newline and leaves backslashes alone, so
  // the output must equal the input byte for byte.
  EXPECT_EQ(capture({.arguments = {"sh", "-c", "printf %s " + escapeAndWrapSingleQuote(hostile)}}).output, hostile);
}

/// AddressSanitizer would report the request below, rather than refuse it.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

TEST(Allocation, FailureEndsTheProcess) {
  // The product of the two arguments exceeds SIZE_MAX, so no allocator can meet the request.
  EXPECT_EXIT(safe_calloc(SIZE_MAX / 2, 4), testing::ExitedWithCode(1), "safe_malloc: Calloc space failed  ");
}

TEST(UrlCoding, EveryByteSurvivesAndMalformedEscapesAreRefused) {
  EXPECT_EQ(qm_path_to_url_or_exit(std::string("/usr/lib/libc.so.6")), "/usr/lib/libc.so.6");
  EXPECT_EQ(qm_path_to_url_or_exit(std::string("/a b|\xE9")), "file:///a%20b%7C%E9");
  std::string all;
  // Starts at 1 because a path cannot contain a zero byte, which is also why %00 is refused below.
  for (int byte = 1; byte < 256; ++byte) all += static_cast<char>(byte);
  EXPECT_EQ(qm_url_to_path_or_exit(pathToUrl(all)), all);
  EXPECT_EQ(urlToPath("/plain%2f"), "/plain%2f");
  // A general number parser such as strtol would accept the -1 in the last one; an escape needs
  // two hex digits.
  for (const char* bad : {"file://%", "file://%2", "file://%2g", "file://%00", "file://%-1"}) {
    EXPECT_FALSE(urlToPath(bad)) << bad;
  }
  EXPECT_EXIT(qm_url_to_path_or_exit(std::string("file://%")), testing::ExitedWithCode(1), "to path. -71 ");
}

TEST(UrlCoding, ASmallBufferNeverHoldsHalfAnEscape) {
  std::array<char, 6> buffer;
  int coded = 0;
  // "ab " becomes "ab%20", five characters and the terminator, which just fits in 6. "abc " would
  // need 7, so the whole escape is left out and "abc" remains, still terminated.
  EXPECT_EQ(qm_translate_path_to_url("ab ", buffer.data(), buffer.size(), &coded), 5);
  EXPECT_EQ(qm_translate_path_to_url("abc ", buffer.data(), buffer.size(), &coded), -75);
  EXPECT_STREQ(buffer.data(), "abc");
  EXPECT_EQ(qm_translate_path_from_url("abcdef", buffer.data(), buffer.size(), &coded), -75);
  EXPECT_STREQ(buffer.data(), "abcde");
}

TEST(NameFilter, TheFirstMatchingRuleWins) {
  const TemporaryFile rules;
  // Mixes both letter cases, a space and a tab, and a carriage return at the end. /tmp/keep
  // matches both rules, so the order decides; /etc matches none and is kept.
  writeFile(rules.path(), "# comment\n\nk ^/tmp/keep$\nD\t^/tmp/.*$\r\n");
  namefilter_s* filter = nullptr;
  ASSERT_EQ(namefilter_open(rules.path().c_str(), 1, &filter), 0);
  EXPECT_EQ(namefilter_check(filter, "/tmp/keep"), NAMEFILTER_KEEP);
  EXPECT_EQ(namefilter_check(filter, "/tmp/x"), NAMEFILTER_DROP);
  EXPECT_EQ(namefilter_check(filter, "/etc"), NAMEFILTER_KEEP);
  EXPECT_EQ(namefilter_check(namefilter_close(filter), "/etc"), NAMEFILTER_ERROR);
  // A missing file is an error even if the open is not verbose, unlike the malformed rules in the
  // next test.
  EXPECT_EQ(namefilter_open("/no/such/file", 0, &filter), 2);
}

TEST(NameFilter, MalformedRulesFailOnlyAVerboseOpen) {
  std::string tooMany;
  for (int i = 0; i < 21; ++i) tooMany += "D ^a$\n";
  // In turn: no blank after the letter, no ^ at the start, an unclosed group, whose code comes
  // from the regex library, and more rules than a filter takes.
  const std::pair<std::string, int> cases[] = {{"k^a$", 71}, {"K a$", 71}, {"K ^(a$", REG_EPAREN}, {tooMany, 71}};
  for (const auto& [text, code] : cases) {
    const TemporaryFile rules;
    writeFile(rules.path(), text);
    namefilter_s* filter = nullptr;
    EXPECT_EQ(namefilter_open(rules.path().c_str(), 1, &filter), code) << text;
    EXPECT_EQ(namefilter_open(rules.path().c_str(), 0, &filter), 0) << text;
    namefilter_close(filter);
  }
}

TEST(Logger, AStreamTakesPrecedenceOverAPath) {
  const TemporaryDirectory folder;
  std::FILE* stream = std::fopen((folder / "stream").c_str(), "w");
  QMLoggerSetTargetFile(folder / "path");
  QMLoggerSetTargetFileFILE(stream);
  QMLoggerLogmsg("one");
  // Taking the stream away brings the path, set earlier, back into effect. The logger's targets
  // outlive a test, so both are reset before the end.
  QMLoggerSetTargetFileFILE(nullptr);
  QMLoggerLogmsg("two");
  QMLoggerSetTargetFile("");
  // Read before fclose, so the message must already have been flushed to the stream.
  EXPECT_THAT(readFile(folder / "stream"), testing::MatchesRegex("[0-9]+ \\[[A-Za-z0-9: ]{24}\\] one\n"));
  EXPECT_THAT(readFile(folder / "path"), testing::EndsWith("] two\n"));
  std::fclose(stream);
}

TEST(Users, GroupsAreAppendedForAKnownUserOnly) {
  long uid = -1;
  std::vector<std::string> groups{"before"};
  EXPECT_EQ(getPasswdInfoForUser("no such user", uid, groups), NoInfo);
  EXPECT_EQ(getPasswdInfoForUser("root", uid, groups), GoodInfo);
  EXPECT_EQ(uid, 0);
  // "before" must still be there, as groups are appended. Root may belong to further groups, hence
  // a superset.
  EXPECT_THAT(groups, testing::IsSupersetOf({"before", "root"}));
}

TEST(VirtualMachines, GetANameAndAnAddressInTheVendorsBlock) {
  // The extra parentheses keep the preprocessor from splitting the macro's argument at the comma
  // inside the braces.
  EXPECT_EQ((VMName{7, 3}.getImgName()), "TLX-Machine-3-Job-7");
  std::array<unsigned char, 6> address;
  ASSERT_EQ(eth_mac_generate(&vmware_ethernet_addr_filter, address.data()), 0);
  // The first three bytes are fixed, the fourth is at most 0x3f and the last two may be anything.
  EXPECT_THAT(address, ElementsAre(0x00, 0x50, 0x56, testing::Le(0x3f), testing::_, testing::_));
}
