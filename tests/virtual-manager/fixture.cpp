#include "virtual-manager/fixture.h"

#include <fcntl.h>

#include <filesystem>
#include <regex>

namespace {

constexpr char kLoopback[] = "127.0.0.1";
constexpr char kUncertifiedName[] = "uncertified.test";

}  // namespace

VirtualManagerTest::VirtualManagerTest() {
  writeFile(hosts_, text::cat(kLoopback, ' ', kUncertifiedName, '\n'));
  capture({.arguments = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                         "-subj", "/CN=simulator", "-addext", text::cat("subjectAltName=IP:", kLoopback), "-keyout",
                         key_, "-out", certificate}});
  sql("INSERT INTO recipes(id, name, family_id, type_id, folder) VALUES(1, 'web', 1, 1, 1)");
  sql("INSERT INTO machines(id, name, vrack, folder, other_perm) VALUES(11, 'a', 1, 1, 4)");
  sql("INSERT INTO jobs(id, recipe, machine, folder, user_name, user_perm) VALUES(1, 1, 11, 1, 'qmadmin', 7)");
}

std::string VirtualManagerTest::simulator(const std::string& kind) {
  return serve({buildPath("tests/virtual-manager/simulator"), kind});
}

std::string VirtualManagerTest::scriptedServer(const std::string& outcome) {
  return serve({"python3", sourcePath("tests/virtual-manager/scripted_server.py"), outcome});
}

// A port chosen here could be taken by another test's server before ours binds it, and ours would then be refused
// while qmvm talked to the other. So each server binds a port of its own choice, and names it once it accepts.
std::string VirtualManagerTest::serve(std::vector<std::string> arguments) {
  const std::filesystem::path portFile = folder / text::cat("port.", servers_.size());
  arguments.insert(arguments.end(), {portFile, certificate, key_});
  const auto output = FileDescriptor::open(folder / "requests", O_WRONLY | O_CREAT | O_APPEND, 0600);
  ChildProcess& server =
      servers_.emplace_back(Command{.arguments = std::move(arguments),
                                    .environment = {{"TMPDIR", folder.path()}, {"PASSWORD", kPassword}},
                                    .output = output.get(),
                                    .errors = output.get()});
  const bool accepting =
      eventually([&] { return std::filesystem::exists(portFile) || !server.running(); }) && server.running();
  EXPECT_TRUE(accepting) << requests();
  return accepting ? text::cat(kLoopback, ':', readFile(portFile)) : "";
}

std::string VirtualManagerTest::misnamed(const std::string& address) {
  return text::replaceAll(address, kLoopback, kUncertifiedName);
}

Captured VirtualManagerTest::qmvm(std::vector<std::string> words) const {
  words.insert(words.begin(), "qmvm");
  Command command = installation.command(std::move(words));
  command.environment["UPLOADLOGFILE"] = folder / "qmvm.log";
  command.environment["PASSWORD"] = kPassword;
  writeFile(folder / "qmvm.log", "");
  Captured result = capture(command);
  EXPECT_THAT(result.output + result.errors + toolLog(), testing::Not(testing::HasSubstr(kPassword)));
  return result;
}

Captured VirtualManagerTest::onHost(const std::string& command, const std::string& host,
                                    std::vector<std::string> words) const {
  words.insert(words.begin(), {command, host, "root", "passwd-from-env", "PASSWORD"});
  return qmvm(std::move(words));
}

std::string VirtualManagerTest::toolLog() const {
  static const std::regex stamp(R"(\[\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \S+ \d{4}\] )");
  return std::regex_replace(readFile(folder / "qmvm.log"), stamp, "");
}

std::string VirtualManagerTest::download(const std::string& host, const std::string& encodedPath) const {
  const std::string url =
      text::cat("https://", host, "/folder/", encodedPath, "?dcPath=ha-datacenter&dsName=LocalDS_0");
  return capture({.arguments = {"curl", "-sf", "--cacert", certificate, url}}).output;
}
