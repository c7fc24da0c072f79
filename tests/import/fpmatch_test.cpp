#include "common/text.h"
#include "import/import_test.h"

namespace {

namespace fs = std::filesystem;

constexpr char kSumOfA[] = "0cc175b9c0f1b6a831c399e269772661";

std::string family(const std::string& landmark, const std::string& sum = kSumOfA, const char* version = "1") {
  return text::cat("<Family name='F' version='", version, "' arch='i386'><Landmark><Name>", landmark,
                   "</Name><Checksum>", sum, "</Checksum></Landmark></Family>");
}

std::string platform(const std::string& families) { return "<Platform name='P'>" + families + "</Platform>"; }

class FpmatchTest : public ImportTest {
 protected:
  FpmatchTest() {
    for (const char* name : {"Windows/Kernel.DLL", ".hidden/file", "odd\\ $(name)"}) put(name, "a");
    fs::create_directories(prints / "folder");
  }

  Captured match(const std::string& xml, const std::string& outFile) const {
    writeFile(prints / "print", xml);
    return runProgram({"fpmatch", "-i" + tree.native(), "--fpDir=" + prints.native(), "--fpoutfile=" + outFile});
  }

  const fs::path prints = folder / "prints";
  const std::string output = put("../output");
};

TEST_F(FpmatchTest, WritesTheFamilyWhoseLandmarksHold) {
  const std::string kernel = "windows/kernel.dll";
  const std::string untouched = "the former contents";
  const std::pair<std::string, std::string> cases[] = {
      {platform(family(kernel)), "P-F-1-i386"},
      {"<!-- first -->" + platform(family("missing") + family(kernel, kSumOfA, "2")), "P-F-2-i386"},
      {family("odd\\ $(name)"), "F-1-i386"},
      {platform("<Family name='F' version='1' arch='any'/>"), "P-F-1-any"},
      {platform(family(kernel, text::upper(kSumOfA))), untouched},
      {platform(family("windows", "")), untouched},
      {platform(family(".hidden/file")), untouched},
      {platform("<Family name='F'/>"), untouched},
      {platform(""), untouched},
  };
  for (const auto& [xml, expected] : cases) {
    writeFile(output, untouched);
    EXPECT_EQ(match(xml, output).status, expected == untouched ? 78 : 0) << xml;
    EXPECT_EQ(readFile(output), expected) << xml;
  }
}

TEST_F(FpmatchTest, Failures) {
  EXPECT_EQ(match("<broken", output).errors, text::cat("Warning: Failed to parse fingerprint data file '",
                                                       prints.native(), "/print'.\nError: Family not supported. \n"));
  const std::string good = family("windows/kernel.dll");
  expectFailure(match(good, "/no/file"), 78, "Exception: Failed to open output file '/no/file'.");
  expectFailure(match(good, "/dev/full"), 78, "Error: Failed to write output file '/dev/full'");
  expectFailure(runProgram({"fpmatch", "--fpDir=" + prints.native(), "--fpoutfile=" + output}), 70, "--importdir");
  expectFailure(runProgram({"fpmatch", "--help"}), 78, "Required option not specified");
}

}  // namespace
