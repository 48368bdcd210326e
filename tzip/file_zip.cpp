// A plain file zipped into an archive of its own, verified before the plain file goes, and the
// way back.
#include "tzip/file_zip.h"

#include <zlib.h>
#ifdef PELMORA_TZIP_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "tzip/tzip.h"
#include "zip/zip.h"

namespace pelmora {
namespace {

constexpr const char* kReadBackDiffers = "the archive read back does not hold the bytes written";
constexpr const char* kNotOneMember = "the archive does not hold exactly one member";
constexpr const char* kMemberDamaged = "the archive's member does not inflate to its recorded CRC";
constexpr const char* kNoMemory = "out of memory";
constexpr const char* kSourceChanged = "the file changed while it was zipped";
/// Deflate gives at most about 1032 bytes for one: a member that says more is not believed.
constexpr uint64_t kMostRatio = 1032;

// The archive's bytes through the platform's read handle.
class HandleInput final : public ZipInput {
 public:
  // Takes over the handle, so the archive file stays open for as long as the ZipInput that
  // zip_open receives.
  explicit HandleInput(platform::ReadHandle handle) : handle_(std::move(handle)) {}
  int64_t length() override { return static_cast<int64_t>(handle_.size()); }
  // Folds each negative result into kInputFailed. Short counts pass through unchanged, so a caller
  // has to compare the count with what it asked for.
  int64_t read_at(uint64_t offset, uint8_t* out, uint64_t n) override {
    const int64_t got = handle_.read_at(offset, out, n);
    return got >= 0 ? got : kInputFailed;
  }

 private:
  platform::ReadHandle handle_;
};

// Both branches give the same standard CRC-32, 0 for no bytes. zlib takes its length as a uInt, so
// its branch feeds pieces of at most 1 GiB: 2.5 GiB goes in as 1, 1 and 0.5 GiB.
uint32_t crc_of(const std::vector<uint8_t>& bytes) {
#ifdef PELMORA_TZIP_LIBDEFLATE
  return libdeflate_crc32(0, bytes.data(), bytes.size());
#else
  uLong crc = crc32(0, nullptr, 0);
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t n = std::min<size_t>(bytes.size() - done, 1u << 30);
    crc = crc32(crc, bytes.data() + done, static_cast<uInt>(n));
    done += n;
  }
  return static_cast<uint32_t>(crc);
#endif
}

// The one member of the archive `path`: its recorded CRC, its name and its bytes inflated.
// Returns nullptr on success, else what is wrong (`system_error` set when the system refused).
const char* read_only_member(const std::string& path, std::string& name, uint32_t& crc,
                             std::vector<uint8_t>& bytes, int& system_error) {
  platform::ReadHandle handle;
  if (!handle.open(path, system_error)) return "";
  // Taken before the handle moves into the input below. It later bounds the member's compressed
  // size and the position of its data.
  const uint64_t length = handle.size();
  ZipError error;
  std::unique_ptr<ZipArchive> archive;
  try {
    archive = zip_open(std::make_unique<HandleInput>(std::move(handle)), error);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  // A null archive with `error` unset is treated as a failed allocation. With it set, the file is
  // reported as not holding one member.
  if (archive == nullptr) return error ? kNotOneMember : kNoMemory;
  const ZipMember* member = zip_next(*archive, error);
  if (member == nullptr || archive->total_entries != 1) return kNotOneMember;
  // Both sizes come from the archive itself, so they are checked before the allocation they
  // control. 100 compressed bytes may claim at most 100 * 1032 + 1024 = 104224 bytes, and no
  // member can be larger packed than the whole archive.
  if (member->uncompressed_size > kMostRatio * member->compressed_size + 1024 ||
      member->compressed_size > length) {
    return kMemberDamaged;
  }
  name = member->name;
  crc = member->crc32;
  try {
    bytes.assign(member->uncompressed_size, 0);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  const ZipMember copy = *member;
#ifdef PELMORA_TZIP_LIBDEFLATE
  // Only deflated members take this path. Other methods, and builds without libdeflate, go through
  // zip_read_member below.
  if (copy.method == 8) {
    // The member's data behind its local header, inflated by libdeflate.
    uint8_t local[30];
    // A local header has 30 fixed bytes starting with "PK", 3, 4. Anything else at the recorded
    // offset means the directory does not point at a member.
    if (archive->input->read_at(copy.local_header_offset, local, sizeof local) != 30 ||
        local[0] != 'P' || local[1] != 'K' || local[2] != 3 || local[3] != 4) {
      return kMemberDamaged;
    }
    // Bytes 26 and 28 hold the little-endian lengths of the name and the extra field. They are
    // read from the local header because its extra field may differ in length from the
    // directory's. A header at 0 with an 8-byte name and no extra field puts the data at 38.
    const uint64_t data = uint64_t{copy.local_header_offset} + 30 + (local[26] | (local[27] << 8)) +
                          (local[28] | (local[29] << 8));
    std::vector<uint8_t> packed;
    try {
      packed.resize(copy.compressed_size);
    } catch (const std::bad_alloc&) {
      return kNoMemory;
    }
    if (data + packed.size() > length ||
        archive->input->read_at(data, packed.data(), packed.size()) !=
            static_cast<int64_t>(packed.size())) {
      return kMemberDamaged;
    }
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (d == nullptr) return kNoMemory;
    size_t got = 0;
    // `bytes` already has the recorded size, so a stream that gives more fails for lack of room.
    // One that gives less still succeeds here, which is why `got` is compared as well.
    const libdeflate_result result = libdeflate_deflate_decompress(
        d, packed.data(), packed.size(), bytes.data(), bytes.size(), &got);
    libdeflate_free_decompressor(d);
    if (result != LIBDEFLATE_SUCCESS || got != bytes.size()) return kMemberDamaged;
    if (crc_of(bytes) != crc) return kMemberDamaged;
    return nullptr;
  }
#endif
  if (!zip_read_member(*archive, copy, bytes.data(), bytes.size(), error)) return kMemberDamaged;
  if (crc_of(bytes) != crc) return kMemberDamaged;
  return nullptr;
}

// The code is kOtherError whatever the cause; callers build kAlreadyExists results themselves. A
// null or empty `what` is stored as null, which makes reason() use the text for `system_error`.
FileZipResult failure(int system_error, const char* what) {
  FileZipResult r;
  r.code = platform::kOtherError;
  r.system_error = system_error;
  r.what = what != nullptr && *what != '\0' ? what : nullptr;
  return r;
}

}  // namespace

std::string FileZipResult::reason() const {
  return what != nullptr ? std::string(what) : platform::error_text(system_error);
}

// For "in/Foo.SMS" and "out/Bar.zip" the result is "Bar.sms": the stem comes from the archive, the
// extension from the plain file. zip_plain_file does not call this, it takes the member name from
// its caller.
std::string zip_member_name(const std::string& plain, const std::string& archive) {
  size_t sep = archive.find_last_of(std::string("/") + platform::kSeparator);
  std::string stem = archive.substr(sep == std::string::npos ? 0 : sep + 1);
  // Needs more than four characters, so an archive named just ".zip" keeps its name as the stem.
  // The tail is compared in lower case: "A.ZIP" gives "A".
  if (stem.size() > 4) {
    std::string tail = stem.substr(stem.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (tail == ".zip") stem.resize(stem.size() - 4);
  }
  sep = plain.find_last_of(std::string("/") + platform::kSeparator);
  const std::string base = plain.substr(sep == std::string::npos ? 0 : sep + 1);
  const size_t dot = base.rfind('.');
  // Without a dot, or with only a leading one as in ".profile", there is no extension and the stem
  // stands alone.
  if (dot == std::string::npos || dot == 0) return stem;
  std::string extension = base.substr(dot);
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return stem + extension;
}

// The suffix goes after the full path, so the temporary lies in the target's directory and the
// later move is a rename within it. The pid keeps two processes working on one target from sharing
// a name.
std::string zip_temporary_name(const std::string& path, uint64_t pid) {
  return path + "." + std::to_string(pid) + ".tmp";
}

FileZipResult zip_plain_file(const std::string& plain, const std::string& archive,
                             const std::string& member) {
  // An early way out before any work. A target that appears later is still caught, as move_file
  // reports kAlreadyExists too.
  if (platform::path_exists(archive)) return FileZipResult{platform::kAlreadyExists, 0, nullptr};
  TzipFileSource source;
  int system_error = 0;
  if (!source.open(plain, system_error)) return failure(system_error, nullptr);
  const std::string temporary =
      zip_temporary_name(archive, static_cast<uint64_t>(platform::current_process_id()));
  TzipWritten written;
  TzipError error;
  // On failure tzip_write_file has already removed what it created, so the returns in this block
  // have no temporary to clean up.
  if (!tzip_write_file(temporary, {TzipMember{member, &source}}, written, error)) {
    if (error.kind == TzipErrorKind::kSourceChanged) return failure(0, kSourceChanged);
    if (error.kind == TzipErrorKind::kNoMemory) return failure(0, kNoMemory);
    return failure(error.system_error,
                   error.system_error == 0 ? tzip_error_text(error.kind) : nullptr);
  }
  // Read back: the member as the reader finds it must be the bytes the writer read.
  std::string name;
  uint32_t crc = 0;
  std::vector<uint8_t> bytes;
  const char* wrong = read_only_member(temporary, name, crc, bytes, system_error);
  // The count is tested first because members[0] is read after it. The recorded CRC is compared
  // with the one the writer computed over the bytes it read, and read_only_member has already
  // checked the inflated bytes against that recorded CRC, so together they tie the archive to the
  // source.
  if (wrong == nullptr && (written.members.size() != 1 || name != member ||
                           crc != written.members[0].crc32 || bytes.size() != source.size())) {
    wrong = kReadBackDiffers;
  }
  if (wrong != nullptr) {
    platform::remove_file(temporary);
    return failure(system_error, *wrong == '\0' ? nullptr : wrong);
  }
  const int moved = platform::move_file(temporary, archive, &system_error);
  if (moved != platform::kOk) {
    platform::remove_file(temporary);
    if (moved == platform::kAlreadyExists) {
      return FileZipResult{platform::kAlreadyExists, 0, nullptr};
    }
    return failure(system_error, nullptr);
  }
  // The plain file is removed only once the verified archive bears its final name. Any earlier
  // step that fails leaves it untouched.
  const int removed = platform::remove_file(plain);
  if (removed != platform::kOk) {
    // The plain file stays: the archive of it goes again, so the image is there once.
    platform::remove_file(archive);
    return failure(removed, nullptr);
  }
  return FileZipResult{platform::kOk, 0, nullptr};
}

FileZipResult unzip_archive(const std::string& archive, const std::string& plain) {
  if (platform::path_exists(plain)) return FileZipResult{platform::kAlreadyExists, 0, nullptr};
  std::string name;
  uint32_t crc = 0;
  std::vector<uint8_t> bytes;
  int system_error = 0;
  // The member is inflated in memory and its CRC checked before a file is created, so a damaged
  // archive leaves nothing behind. Its stored name is not used: the caller's `plain` decides where
  // the bytes go.
  if (const char* wrong = read_only_member(archive, name, crc, bytes, system_error)) {
    return failure(system_error, wrong);
  }
  const std::string temporary =
      zip_temporary_name(plain, static_cast<uint64_t>(platform::current_process_id()));
  platform::WriteHandle file;
  if (!file.create(temporary, system_error)) return failure(system_error, nullptr);
  // An empty member skips the write, since an empty vector's data() may be null. The flush comes
  // before the move, so the final name is not given to data that failed to reach the disk.
  bool ok = bytes.empty() || file.write_at(0, bytes.data(), bytes.size(), system_error);
  ok = ok && file.flush(system_error);
  file.close();
  if (!ok) {
    platform::remove_file(temporary);
    return failure(system_error, nullptr);
  }
  const int moved = platform::move_file(temporary, plain, &system_error);
  if (moved != platform::kOk) {
    platform::remove_file(temporary);
    if (moved == platform::kAlreadyExists) {
      return FileZipResult{platform::kAlreadyExists, 0, nullptr};
    }
    return failure(system_error, nullptr);
  }
  // The archive goes last. If it cannot be removed, the extracted file is taken back, so the image
  // does not end up there twice.
  const int removed = platform::remove_file(archive);
  if (removed != platform::kOk) {
    platform::remove_file(plain);
    return failure(removed, nullptr);
  }
  return FileZipResult{platform::kOk, 0, nullptr};
}

// Any failure, such as an unreadable file or a damaged member, counts as false. True therefore
// means that each byte was compared and matched.
bool archive_holds_file(const std::string& archive, const std::string& plain) {
  std::string name;
  uint32_t crc = 0;
  std::vector<uint8_t> bytes;
  int system_error = 0;
  if (read_only_member(archive, name, crc, bytes, system_error) != nullptr) return false;
  platform::ReadHandle file;
  if (!file.open(plain, system_error) || file.size() != bytes.size()) return false;
  std::vector<uint8_t> block(64 * 1024);
  uint64_t at = 0;
  while (at < bytes.size()) {
    const int64_t got = file.read_at(at, block.data(), block.size());
    // Zero here means the file ended before the size it had when opened, so it no longer matches.
    if (got <= 0) return false;
    // A read may return more than is left to compare if the file has grown. The cap keeps memcmp
    // inside `bytes`.
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(got), bytes.size() - at);
    if (std::memcmp(block.data(), bytes.data() + at, n) != 0) return false;
    at += n;
  }
  return true;
}

}  // namespace pelmora
