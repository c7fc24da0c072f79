#include "tools/movejobqueue/move_job_queue.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/options/tool.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/vocabulary/job_queue.h"

namespace {

constexpr std::string_view kName = "movejobqueue";
constexpr char kDigits[] = "0123456789abcdef";
constexpr int kHexBase = 16;
constexpr unsigned kNibble = 4;
constexpr unsigned kLowNibble = 0xF;

std::string hexOf(const JobQueueMessage::Body& body) {
  std::string hex;
  for (const auto byte : std::as_bytes(std::span(&body, 1))) {
    const auto value = std::to_integer<unsigned>(byte);
    hex += kDigits[value >> kNibble];
    hex += kDigits[value & kLowNibble];
  }
  return hex;
}

void take() {
  const std::optional<std::vector<JobQueueMessage>> taken = job_queue::takeMadeBy(paths::jobQueueKey(), ::geteuid());
  if (!taken) return;
  std::cout << taken->size() << '\n';
  for (const JobQueueMessage& message : *taken) {
    std::cout << static_cast<long>(message.platform) << ' ' << hexOf(message.body) << '\n';
  }
}

std::optional<JobQueueMessage> messageIn(std::string_view line) {
  const std::vector<std::string> fields = text::words(line, " ");
  const auto platform = fields.size() == 2 ? text::toNumber<long>(fields[0]) : std::nullopt;
  if (!platform || *platform <= 0 || fields[1].size() != 2 * sizeof(JobQueueMessage::Body)) return std::nullopt;
  JobQueueMessage message{.platform = static_cast<JobPlatform>(*platform)};
  auto* byte = reinterpret_cast<unsigned char*>(&message.body);
  for (std::size_t at = 0; at < fields[1].size(); at += 2) {
    const auto value = text::toNumber<unsigned char>(std::string_view(fields[1]).substr(at, 2), kHexBase);
    if (!value) return std::nullopt;
    *byte++ = *value;
  }
  return message;
}

/// What the queue held, or nothing where there was none. A list that is cut short or damaged is refused whole.
std::optional<std::vector<JobQueueMessage>> readTaken() {
  const std::string said(std::istreambuf_iterator<char>(std::cin), {});
  if (said.empty()) return std::nullopt;
  const std::vector<std::string> lines = text::split(said, '\n');
  const auto count = text::toNumber<std::size_t>(lines.front());
  // The last line ends with a newline too.
  if (!count || lines.size() != *count + 2 || !lines.back().empty()) {
    tool::fail(kName, ": what the job queue held was not read whole; its jobs must be queued again");
  }
  std::vector<JobQueueMessage> messages;
  for (std::size_t line = 1; line <= *count; ++line) {
    const std::optional<JobQueueMessage> message = messageIn(lines[line]);
    if (!message) {
      tool::fail(kName, ": line ", line + 1, " is no message of the job queue; its jobs must be queued again");
    }
    messages.push_back(*message);
  }
  return messages;
}

/// "7, 8": the jobs' ids, as qmjobd reads them.
std::string jobsOf(std::span<const JobQueueMessage> messages) {
  std::vector<std::string> jobs;
  for (const JobQueueMessage& message : messages) jobs.push_back(jobIdField(message.body));
  return text::join(jobs, ", ");
}

void make() {
  const std::optional<std::vector<JobQueueMessage>> messages = readTaken();
  if (!messages) return;
  try {
    job_queue::makeWith(paths::jobQueueKey(), *messages);
  } catch (const std::system_error& error) {
    tool::fail(kName, ": the old job queue is removed, and its jobs (", messages->empty() ? "none" : jobsOf(*messages),
               ") cannot be put on a new one; queue them again (", error.what(), ')');
  }
  // What install says that it gave back: "its job queue, with 2 jobs (7, 8)".
  std::cout << "its job queue";
  if (const std::size_t count = messages->size()) {
    std::cout << ", with " << count << (count == 1 ? " job (" : " jobs (") << jobsOf(*messages) << ')';
  }
  std::cout << '\n';
}

}  // namespace

int moveJobQueue(int argc, char** argv) {
  const std::string_view half = argc == 2 ? argv[1] : "";
  if (half == "take") {
    take();
  } else if (half == "make") {
    make();
  } else {
    tool::fail(kName, ": takes one word, take or make");
  }
  return EXIT_SUCCESS;
}
