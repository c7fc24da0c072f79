// What holds for every operation. They are read from the WSDL, so a new one is covered without being named here.
#include <gmock/gmock.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "common/text.h"
#include "support/family_builder.h"
#include "support/service.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

/// From a member's name to its text.
using Members = std::map<std::string, std::string>;

/// Each operation with arguments that pass its checks: 1 for a number and "x" for a text, unless it wants better.
std::map<std::string, Members> operations() {
  static const Members kBetter = {{"objType", "recipe"},
                                  {"PXEEthAddr", "00:11:22:33:44:55"},
                                  {"BMCEthAddr", "00:11:22:33:44:56"},
                                  {"PXEIPAddr", "10.0.0.1"},
                                  {"BMCIPAddr", "10.0.0.2"},
                                  {"stackInstruction", "addPathname:/bin"},
                                  {"instruction", "addPathname"},
                                  {"permissions", ""}};
  const std::regex element(R"re(<element name="(\w+)"(?: type="([\w:]+)")?)re");
  std::map<std::string, Members> found;
  Members* members = nullptr;
  bool inRequest = false;
  std::istringstream wsdl(readFile(stagedPath("share/Vux.wsdl")));
  for (std::string line; std::getline(wsdl, line);) {
    if (text::trim(line).starts_with("<!--")) inRequest = text::trim(line) == "<!-- operation request element -->";
    std::smatch match;
    if (!inRequest || !std::regex_search(line, match, element)) continue;
    if (!match[2].matched) {
      members = &found[match[1]];
    } else if (const auto better = kBetter.find(match[1]); better != kBetter.end()) {
      members->insert(*better);
    } else {
      members->emplace(match[1], match[2] == "xsd:string" ? "x" : "1");
    }
  }
  return found;
}

constexpr char kPrivileged[] = R"(
  getFileRequestsForJob newAction getJobUsageSummary generateJobDetailReport getFilteredObjectActions getJobActions
  getSystemEvents updateJobOutputs addJobOutputs getUploadStatusForJobID registerEsxHostTovCenter newPackage

  newRecipe newFileExtendedAttribute newPackageExtendedAttribute newRecipeExtendedAttribute setPermissions setRecipeInfo
  setRecipeExtendedAttribute getPermissions namedRecipeExists listBlueprintSeed getRecipeInfo copyRecipeSettings
  getNamedRecipeFromFolder getRecipesFromFolder getAvailableRecipes getApplicationInfo getApplicationsForFamily
  getApplications validateStackInstruction

  newSettingFromKey setSetting2 newSettingKey getAppendToFileSettings2ForJob getWriteToFileSettings2ForJob
  getSetVariableSettings2ForJob getAllSettings2FromFolder getSetting2ForKeyID getSettings2FromFolder getSettingsAsIfJob
  getSettingsAsIfRecipe

  newMachine newSimpleMachine setMachineInfo getNetworkInterfaces getDevices newDevice getMachineCounts
  unmarkServerModified markServerModified getMachineInfoForBuildGroup getMachineInfoForVRack getMachineInfo
  setVMMachineInfo getNamedMachineFromFolder getAvailableMachines nodeStatus nodeControl

  newVRack setVRackInfo getVRackInfo getVRacksFromFolder getAvailableVRacks newBuildGroup setBuildGroupInfo
  getBuildGroupInfoForMachine getBuildGroupsFromFolder getBuildGroupInfo removeMachineFromBuildGroup
  addMachineToBuildGroup

  uploadServerBuild newJob newJobsForBuildGroup moveJobToFolder getFileDiffForJobs getFilesForJob addFileToJob
  getJobsForBuildGroup getJobsFromFolder getJobInfo getLastSequenceNumberForJob getJobsForUser

  removePrivilegeFromRole addPrivilegeToRole getPrivilegesForRole getAllPrivileges removeUserFromRole addUserToRole
  getRolesForUser getAllRoles getAllUsers setUserInfo newUser
)";

class EveryOperation : public ServiceTest {
 protected:
  std::string send(const std::string& operation, const Members& members) const {
    std::string body = text::cat("<qmt:", operation, '>');
    for (const auto& [name, value] : members) body += text::cat('<', name, '>', value, "</", name, '>');
    return exchange(soapRequest(text::cat(body, "</qmt:", operation, '>')));
  }

  /// One of each, with the id 1 and open to all, so that nothing but a missing privilege stands in a caller's way.
  void addOpenRecords() {
    sql("INSERT INTO recipes(id, name, family_id, type_id, folder, other_perm) VALUES(1, 'web', 1, 1, 1, 7)");
    sql("INSERT INTO machines(id, name, vrack, folder, other_perm) VALUES(1, 'a', 1, 1, 7)");
    sql("INSERT INTO build_groups(id, name, folder, other_perm) VALUES(1, 'farm', 1, 7)");
    sql("INSERT INTO jobs(id, recipe, machine, folder, other_perm) VALUES(1, 1, 1, 1, 7)");
    sql("INSERT INTO settings2(id, actiontypeid, flags, folder, other_perm) VALUES(1, 1, 0, 1, 7)");
    sql("UPDATE vracks SET other_perm = 7");
    t__IDResponse attribute;
    ASSERT_EQ(answer(service.newRecipeExtendedAttribute(kAdmin, 1, "note", "old", attribute)), kOk);
    ASSERT_EQ(attribute.id, 1);
  }

  const std::map<std::string, Members> all = operations();
  FamilyBuilder family{repo};
};

TEST_F(EveryOperation, AnswersARequestWhoseMembersAreAbsent) {
  ASSERT_EQ(all.size(), 144);
  addOpenRecords();
  for (const auto& [operation, plausible] : all) {
    // Most handlers get to their texts only with an identity and good numbers.
    Members numbers = plausible;
    std::erase_if(numbers, [](const auto& member) { return member.second != "1"; });
    numbers["hmac"] = kAdmin;
    for (const Members& members : {Members{}, Members{{"hmac", kAdmin}}, numbers}) {
      const std::string reply = send(operation, members);
      ASSERT_THAT(reply, StartsWith("HTTP/1.1 ")) << operation;
      EXPECT_THAT(reply, Not(HasSubstr("not implemented"))) << operation;
      EXPECT_THAT(reply, Not(HasSubstr("Failed to serve"))) << operation;
    }
  }
  // This one is in the binding, and is never served.
  EXPECT_THAT(exchange(soapRequest(R"(<w:SendCommand xmlns:w="urn:dizedared:remote-command"/>)")),
              HasSubstr("not implemented"));
  EXPECT_THAT(send("getInstallationInfo", {}), StartsWith("HTTP/1.1 200"));
}

TEST_F(EveryOperation, RefusesStrangersAndWhoeverLacksItsPrivilege) {
  addOpenRecords();
  const auto names = text::words(kPrivileged);
  std::set<std::string> privileged(names.begin(), names.end());
  const char* const eve = addUser("eve");
  for (auto [operation, members] : all) {
    if (!members.contains("hmac")) continue;
    members["hmac"] = "stranger";
    EXPECT_THAT(send(operation, members), HasSubstr("'stranger' not found on system")) << operation;
    members["hmac"] = eve;
    const std::string reply = send(operation, members);
    EXPECT_EQ(reply.starts_with("HTTP/1.1 403"), privileged.erase(operation) > 0) << operation << '\n' << reply;
  }
  EXPECT_THAT(privileged, testing::IsEmpty());
}

}  // namespace
