#include "winharvest/base/compressed.h"

#include <fcntl.h>
#include <mspack.h>

#include <deque>
#include <iostream>
#include <memory>

#include "winharvest/base/disk.h"
#include "winharvest/base/strings.h"

namespace fs = std::filesystem;

namespace {

/// Lets `fill`, which answers as libmspack does, write a file that then takes the target's place.
bool produce(const std::string& source, std::string_view target, const std::function<int(const char*)>& fill) {
  const fs::path place = fs::absolute(disk::placeFor(target));
  TemporaryFile partial("qmt", place.parent_path());
  const int result = fill(partial.path().c_str());
  if (result == MSPACK_ERR_WRITE) throwSystemError("cannot write " + place.string());
  if (result != MSPACK_ERR_OK) return false;
  partial.keepAs(place, 0644);
  PreserveFileTimeStamp(source, place.string());
  return true;
}

/// A cabinet, joined with those of its set that follow it in the same directory.
class Cabinet {
 public:
  explicit Cabinet(const std::string& path) {
    if (!decoder_) throw std::bad_alloc();
    cabinet_ = open(path);
    for (mscabd_cabinet* last = cabinet_; last;) last = appendNext(last);
  }
  Cabinet(const Cabinet&) = delete;
  Cabinet& operator=(const Cabinet&) = delete;
  ~Cabinet() {
    if (cabinet_) decoder_->close(decoder_.get(), cabinet_);
  }

  explicit operator bool() const { return cabinet_ != nullptr; }
  bool followsAnother() const { return cabinet_ && neighbour(cabinet_->prevname); }
  mscabd_file* firstMember() const { return cabinet_ ? cabinet_->files : nullptr; }

  bool extract(mscabd_file* member, std::string_view target) {
    return produce(paths_.front(), target,
                   [&](const char* file) { return decoder_->extract(decoder_.get(), member, file); });
  }

 private:
  mscabd_cabinet* open(const std::string& path) {
    return decoder_->open(decoder_.get(), paths_.emplace_back(path).c_str());
  }

  std::optional<std::string> neighbour(const char* name) const {
    const std::string directory = fs::absolute(paths_.front()).parent_path();
    return name ? disk::findFile(joinPath(directory, ComputeTrailingFileName(name))) : std::nullopt;
  }

  mscabd_cabinet* appendNext(mscabd_cabinet* last) {
    const auto path = neighbour(last->nextname);
    mscabd_cabinet* next = path ? open(*path) : nullptr;
    if (!next) return nullptr;
    // Rising numbers rule out a set that leads back to itself.
    if (next->set_index > last->set_index && decoder_->append(decoder_.get(), last, next) == MSPACK_ERR_OK) return next;
    decoder_->close(decoder_.get(), next);
    return nullptr;
  }

  std::deque<std::string> paths_;  // libmspack keeps pointers to them
  std::unique_ptr<mscab_decompressor, void (*)(mscab_decompressor*)> decoder_{mspack_create_cab_decompressor(nullptr),
                                                                              mspack_destroy_cab_decompressor};
  mscabd_cabinet* cabinet_ = nullptr;
};

/// A compressed file is a cabinet of one member, which need not have the file's name.
bool expandSingleMember(const std::string& source, std::string_view target) {
  Cabinet cabinet(source);
  mscabd_file* chosen = cabinet.firstMember();
  for (mscabd_file* member = chosen; member; member = member->next) {
    if (text::equalsIgnoringCase(ComputeTrailingFileName(member->filename), TrailingFileName(target))) chosen = member;
  }
  return chosen && cabinet.extract(chosen, target);
}

bool expandSzdd(const std::string& source, std::string_view target) {
  const std::unique_ptr<msszdd_decompressor, void (*)(msszdd_decompressor*)> decoder(
      mspack_create_szdd_decompressor(nullptr), mspack_destroy_szdd_decompressor);
  if (!decoder) throw std::bad_alloc();
  return produce(source, target,
                 [&](const char* file) { return decoder->decompress(decoder.get(), source.c_str(), file); });
}

bool decompressOrCopy(const std::string& source, std::string_view target) {
  const FileDescriptor input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input) return false;
  std::string magic(4, '\0');
  input.read(magic.data(), magic.size());
  if (magic == "MSCF") return expandSingleMember(source, target);
  if (magic == "SZDD") return expandSzdd(source, target);
  return produce(source, target, [&](const char* file) {
    fs::copy_file(source, file, fs::copy_options::overwrite_existing);
    return MSPACK_ERR_OK;
  });
}

std::vector<std::string> namesOnMedia(std::string_view name) {
  std::vector<std::string> names{std::string(name)};
  if (name.size() <= 4 && name.find('.') != name.npos) return names;
  const std::string_view stem = name.substr(0, name.size() - 1);
  names.insert(names.end(), {text::cat(stem, '_'), text::cat(stem, '$'), BuildUnderscoreBuffer(name)});
  return names;
}

}  // namespace

bool expandCabinet(std::string_view path, const MemberPlacer& place) {
  const auto found = disk::findFile(path);
  if (!found) return false;
  Cabinet cabinet(*found);
  if (cabinet.followsAnother()) return true;
  bool whole = static_cast<bool>(cabinet);
  for (mscabd_file* member = cabinet.firstMember(); member; member = member->next) {
    const auto target = place(member->filename);
    if (target && !disk::isDirectory(*target)) whole &= cabinet.extract(member, *target);
  }
  return whole;
}

bool DecompressCabFile(std::string_view cabinet, std::string_view destination) {
  return expandCabinet(cabinet, [&](std::string_view member) {
    return confinedJoin(destination, text::lower(ComputeTrailingFileName(member)));
  });
}

void DecompressCabFiles(std::string_view source, std::string_view destination) {
  const auto names = disk::list(source, ".cab");
  for (const std::string& name : names) {
    std::cout << '.' << std::flush;
    if (!text::equalsIgnoringCase(name, kAssemblyCabinet)) DecompressCabFile(joinPath(source, name), destination);
  }
  if (!names.empty()) std::cout << '\n';
}

std::optional<std::string> FExtractCompressedFile(std::string_view sourceDirectory, std::string_view name,
                                                  std::string_view targetDirectory) {
  const auto target = confinedJoin(targetDirectory, text::lower(ComputeTrailingFileName(name)));
  if (!target || climbsOut(name)) return std::nullopt;
  for (const std::string& candidate : namesOnMedia(name)) {
    const auto source = disk::findFile(joinPath(sourceDirectory, candidate));
    if (!source || !decompressOrCopy(*source, *target)) continue;
    const std::string written = disk::placeFor(*target);
    if (!fs::is_empty(written)) return written;
    if (candidate.ends_with('_')) DecompressCabFile(*source, targetDirectory);
  }
  return std::nullopt;
}
