// What holds for every operation. They are read from the WSDL, so a new one is covered without being named here.
#include <gmock/gmock.h>

#include <map>
#include <set>

#include "common/text.h"
#include "support/family_builder.h"
#include "support/operations.h"
#include "support/service.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

std::map<std::string, Members> operations() { return serviceRequests(stagedPath("share/Vux.wsdl")); }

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
    return exchange(soapRequest(operationElement(operation, members)));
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
