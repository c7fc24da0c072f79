// Waiting for something that the service can only be asked about, such as the end of a build.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

std::int64_t currentTimeSeconds();
void sleepSeconds(int seconds);

/// One second at first, one more for every ten seconds waited, and five at most.
int pollIntervalSeconds(std::int64_t start, std::int64_t now);

/// Tests bring their own.
struct Clock {
  std::function<std::int64_t()> now = currentTimeSeconds;
  std::function<void(int)> sleep = sleepSeconds;
};

/// Asks until the answer is yes, and at least once. Returns false when more seconds than the limit have passed.
bool pollUntil(const std::function<bool()>& done, std::optional<int> limitSeconds, const Clock& clock = {});
