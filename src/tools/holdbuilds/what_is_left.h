// What install's steps leave: a step that ends, however it ends, may leave processes that it started, which go on
// under the hold, since they inherit its lock of the installation. Both of install's processes adopt them
// (adoptOrphans), and neither goes on until they have ended: else what the hold guards would change after install had
// said what it left.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

/// Waits until every child of this process but those kept has ended, and what each leaves in turn, for `patience` at
/// most, and then ends them as endAskingFirst does: asked, then killed. Returns, as "process PID (NAME)", what has not
/// ended even then, which only the kernel can hold. Throws std::system_error.
std::vector<std::string> awaitWhatIsLeft(std::chrono::seconds patience, const std::set<pid_t>& kept = {});
