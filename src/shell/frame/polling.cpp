#include "shell/frame/polling.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

std::int64_t currentTimeSeconds() { return std::time(nullptr); }

void sleepSeconds(int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

int pollIntervalSeconds(std::int64_t start, std::int64_t now) {
  return static_cast<int>(std::clamp<std::int64_t>((now - start) / 10 + 1, 1, 5));
}

bool pollUntil(const std::function<bool()>& done, std::optional<int> limitSeconds, const Clock& clock) {
  const std::int64_t start = clock.now();
  while (!done()) {
    const std::int64_t now = clock.now();
    if (limitSeconds && now - start > *limitSeconds) return false;
    clock.sleep(pollIntervalSeconds(start, now));
  }
  return true;
}
