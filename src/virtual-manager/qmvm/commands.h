// qmvm runs one command. Its handler gets the words after the command word, already counted, and returns the status.
//
// A refusal is thrown with `tool::fail`, and goes to standard output.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "virtual-manager/vimclient/log_obj.h"

class qmvm_vimanager;

using Words = std::vector<std::string>;

inline constexpr std::string_view kFromEnvironment = "passwd-from-env";

/// The file that UPLOADLOGFILE names.
inline LogObj toolLog;

int qmvmMain(int argc, char** argv);

// host_commands.cpp
/// Refuses, in the name of `command`, a source and input that give no password.
std::string resolvePassword(std::string_view command, std::string_view source, const std::string& input);
/// Runs one operation on a manager of its own, which writes to the tool's log.
int withManager(const std::function<int(qmvm_vimanager&)>& operation);
int tryLoginCommand(const Words& words);
int mkdirCommand(const Words& words);
int registerVm(const Words& words);
int powerOnVmCommand(const Words& words);
int addToVCenterCommand(const Words& words);

// upload.cpp
bool isUploadForm(const Words& words);
int uploadCommand(const Words& words);

// service_commands.cpp
int updateUploadEntry(const Words& words);
int addUploadEntry(const Words& words);
int uploadDoAllCommand(const Words& words);
int packageCommand(const Words& words);
int logMesg(const Words& words);
