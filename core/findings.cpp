// The run's findings, recorded (core/findings.h).
#include "core/findings.h"

#include <utility>

namespace pelmora {

// Files are recorded in three append-only lists, and nothing is added until keep() has been
// called. image() returns the index of its new record, which moved() uses later to overwrite the
// path. Damage has to be reported before unknown() for the same file to be suppressed.
size_t Findings::image(const std::string& folder, const std::string& name,
                       const std::string& member, int entry) {
  if (!on_) return kNoRecord;
  FoundFile file;
  file.path = folder + name;
  file.member = member;
  file.entry = entry;
  images_.push_back(std::move(file));
  return images_.size() - 1;
}

// kNoRecord is the largest size_t, so the bounds check rejects it too.
void Findings::moved(size_t record, const std::string& folder, const std::string& name) {
  if (record < images_.size()) images_[record].path = folder + name;
}

void Findings::moved(size_t record, const std::string& folder, const std::string& name,
                     const std::string& member) {
  if (record >= images_.size()) return;
  images_[record].path = folder + name;
  images_[record].member = member;
}

void Findings::unknown(const std::string& folder, const std::string& name,
                       const std::string& member, std::optional<uint32_t> crc,
                       std::optional<uint64_t> size) {
  if (!on_) return;
  FoundFile file;
  file.path = folder + name;
  // Compares the path alone, and only with the latest damaged record, so every member of that
  // archive is dropped here.
  if (!damaged_.empty() && damaged_.back().path == file.path) return;
  file.member = member;
  file.crc = crc;
  file.size = size;
  unknown_.push_back(std::move(file));
}

void Findings::damaged(const std::string& folder, const std::string& name,
                       const std::string& member, const std::string& reason) {
  if (!on_) return;
  FoundFile file;
  file.path = folder + name;
  // The member must match too: two failing members of one archive give two records, while a repeat
  // keeps the first reason.
  if (!damaged_.empty() && damaged_.back().path == file.path && damaged_.back().member == member) {
    return;
  }
  file.member = member;
  file.reason = reason;
  damaged_.push_back(std::move(file));
}

}  // namespace pelmora
