// The archive path of the file intake: counts an archive's members, refuses multi-image
// archives and emulator distributions, and takes at most one member, identified by its
// recorded CRC or extracted into the image buffer.
#include <cstdio>
#include <memory>

#include "ident/pipeline.h"
#include "ident/table.h"
#include "run/names.h"
#include "walk/archive_intake.h"
#include "zip/zip.h"

namespace pelmora {
namespace {

constexpr const char* kEmulatorFormat = "I don't rename ROMS inside EMU distros ... skipping %s\n";
constexpr const char* kMultipleFormat = "Multiple ROMS found in %s ... skipping\n";
constexpr const char* kReadErrorFormat = "Error reading %s ... skipping\n";
constexpr const char* kNothingFormat = "NO %s ROMS found in %s\n";

constexpr const char* kProgramExtensions = ".exe";
/// The length handed on for an archive nothing was taken from: the size window refuses it.
constexpr uint32_t kNothingTakenLength = 100000000;

// What the counting pass learns about an archive.
struct MemberCount {
  int images = 0;        // members whose names match the extension list
  bool program = false;  // some member is a program (not looked for with the gather option)
  uint32_t pending = 0;  // in list runs: recorded CRC of the last image member, 0 for none
};

// Member names are compared as the NUL-terminated texts they are stored as.
bool name_matches(const char* list, const ZipMember& member) {
  return match_extension_list(list, member.name.c_str());
}

// In list runs: one more copy of the known image whose recorded CRC is `crc`.
void count_recorded(RunContext& ctx, uint32_t crc) {
  if (crc == 0) return;
  const int index = find_by_crc_value(ctx.table, ctx.config.lookup_mask, crc);
  if (index >= 0) ctx.table.count_copy(index);
}

// Opens the archive and walks its members once. Returns the open archive, for the taking
// pass, or nullptr when it cannot be opened (the reader has reported why). In list runs every
// image member but the last is counted here as it passes.
std::unique_ptr<ZipArchive> count_members(RunContext& ctx, const std::string& name,
                                          MemberCount& count) {
  std::unique_ptr<ZipArchive> archive = zip_open(ctx, name);
  if (archive == nullptr) return nullptr;
  const char* images = ctx.config.extension_list.c_str();
  while (const ZipMember* m = zip_next(ctx, *archive)) {
    if (m->name_length == 0) continue;
    if (!ctx.opts.gather && name_matches(kProgramExtensions, *m)) count.program = true;
    if (name_matches(images, *m)) {
      if (ctx.opts.list) count_recorded(ctx, count.pending);
      count.pending = m->crc32;
      ++count.images;
    }
  }
  return archive;
}

// Extracts `member` into the image buffer, enlarging it first when the member does not fit.
// Returns false when the buffer cannot be had or the read fails (the reader has reported it).
bool extract(RunContext& ctx, ZipArchive& archive, const ZipMember& member) {
  const uint64_t size = member.uncompressed_size;
  if (size > ctx.buffer.capacity() && !ctx.buffer.allocate(size)) return false;
  return zip_read_member(ctx, archive, member, ctx.buffer.data(), ctx.buffer.size()) == kZipOk;
}

// Takes the first member that has a known recorded CRC or a listed name, walking the members
// of the archive the counting pass opened from the first one again: the directory in memory
// is the one a second open would read, and opening every archive once halves what a list run
// spends per archive. Returns false when none is taken.
bool take_member(RunContext& ctx, ZipArchive& archive, const std::string& name, uint32_t& length,
                 bool& data_in_buffer, uint32_t& archive_crc) {
  archive.cursor = 0;
  const char* images = ctx.config.extension_list.c_str();
  while (const ZipMember* m = zip_next(ctx, archive)) {
    const bool known = find_by_crc_value(ctx.table, ctx.config.lookup_mask, m->crc32) >= 0;
    if (!known && !name_matches(images, *m)) continue;

    data_in_buffer = true;
    length = m->uncompressed_size;
    if (known) archive_crc = m->crc32;
    // Outside scan runs the recorded CRC identifies the member: nothing is extracted. A scan
    // run extracts every member it takes, so its listing shows the member's own bytes.
    if (known && !ctx.opts.scan) return true;
    // Larger than any image: the pipeline refuses it by its size, so it is neither read nor
    // given a buffer.
    if (length > kMaxImageLength) return true;
    if (!extract(ctx, archive, *m)) {
      std::printf(kReadErrorFormat, printable(name).c_str());
      data_in_buffer = false;
      archive_crc = 0;
      length = 0;
    }
    return true;
  }
  return false;
}

}  // namespace

void intake_archive(RunContext& ctx, const std::string& name, uint32_t& length,
                    bool& data_in_buffer, uint32_t& archive_crc) {
  MemberCount count;
  const std::unique_ptr<ZipArchive> archive = count_members(ctx, name, count);
  if (archive == nullptr) return;

  if (!ctx.opts.gather && (count.images > 1 || count.program)) {
    if (ctx.opts.list) {
      // The images of a refused archive still count as present, without a message.
      count_recorded(ctx, count.pending);
      return;
    }
    if (count.program && count.images >= 1) std::printf(kEmulatorFormat, printable(name).c_str());
    if (count.images >= 2) std::printf(kMultipleFormat, printable(name).c_str());
    return;
  }

  if (!take_member(ctx, *archive, name, length, data_in_buffer, archive_crc)) {
    if (!ctx.opts.quiet) std::printf(kNothingFormat, kFamilyName, printable(name).c_str());
    length = kNothingTakenLength;
  }
}

}  // namespace pelmora
