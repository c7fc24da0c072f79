// What the handlers of the message service are made of. Each passes its steps to `handle`, and a step that fails
// throws the answer. Fault strings have no prefix here.
#pragma once

#include <functional>
#include <string>

#include "common/text.h"
#include "libqmcgen/qmlogger.h"
#include "service/server/answer.h"

/// The user of the actions that this daemon records.
inline constexpr char kActionUser[] = "qmmesd";
/// The type and description of the action which says that a job's server is deployed.
inline constexpr char kDeployment[] = "job.deployment";
inline constexpr char kFinish[] = "finish";

/// Runs the steps, and returns the handler's code: nothing that they throw ends the daemon.
int handle(soap* context, const std::function<void()>& steps);

void logLine(const auto&... pieces) { QMLoggerLogmsg(text::cat(pieces...)); }

/// A MAC address as file names have it.
inline std::string dashed(const std::string& mac) { return text::replaceAll(mac, ":", "-"); }
