// The image pipeline: from a candidate file (or an archive member already in the image buffer)
// to an identified image with its CRC-32, handed to the run's hand-off.
#include <cstdio>

#include "ident/pipeline.h"
#include "ident/table.h"
#include "platform/fs.h"
#include "run/names.h"

namespace pelmora {
namespace {

constexpr const char* kCannotOpenFormat = "Cannot open %s\n";
constexpr const char* kBadSizeFormat = "Unrecognized image size in %s\n";
constexpr const char* kReadErrorFormat = "Error reading %s ... skipping\n";
constexpr const char* kNotImageFormat = "NOT in %s Format --> %s\n";
/// Name endings of the first part of a split series.
constexpr const char* kSplitEndings = ".1.078";

// Reads `length` bytes of the open file `f` into the image buffer at offset 0 with one read
// call. Returns false when fewer bytes came (the file shrank or could not be read): the
// buffer's contents are then not an image and must not be identified.
bool read_whole(std::FILE* f, RunContext& ctx, uint32_t length) {
  // Unbuffered: the one large read goes straight into the image buffer, without a copy
  // through the stream's own buffer.
  std::setvbuf(f, nullptr, _IONBF, 0);
  return std::fread(ctx.buffer.data(), 1, length, f) == length;
}

}  // namespace

void process_image(RunContext& ctx, const std::string& name, uint32_t length, bool data_in_buffer,
                   uint32_t archive_crc) {
  std::FILE* f = nullptr;
  if (!data_in_buffer) {
    // Only a regular file: a name swapped for a pipe since the listing never blocks the walk.
    f = platform::open_file_for_reading(name, "rb");
    if (f == nullptr) {
      std::fprintf(stderr, kCannotOpenFormat, printable(name).c_str());
      return;
    }
  }

  // Every length inside the window fits the buffer; the second test only guards a run whose
  // buffer is smaller than the walk's usual one.
  if (length < kMinImageLength || length > kMaxImageLength || length > ctx.buffer.size()) {
    std::printf(kBadSizeFormat, printable(name).c_str());
    if (f != nullptr) std::fclose(f);
    return;
  }

  uint64_t image_length = length;
  if (f != nullptr) {
    const bool complete = read_whole(f, ctx, length);
    std::fclose(f);
    if (!complete) {
      std::printf(kReadErrorFormat, printable(name).c_str());
      return;
    }
    if ((ctx.opts.scan || ctx.opts.list) && match_extension_list(kSplitEndings, name)) {
      image_length = join_split_parts(ctx, name, image_length);
    }
  }

  const uint8_t* bytes = ctx.buffer.data();
  // Outside scan runs a member identified by its recorded CRC was not extracted: the buffer
  // holds an earlier image, so there is nothing to check; the recorded CRC decides.
  const bool bytes_present = !(data_in_buffer && archive_crc != 0 && !ctx.opts.scan);
  if (bytes_present) {
    bool accepted = is_master_system_image(bytes, image_length);
    if (!accepted &&
        is_master_system_image(bytes + kCopierHeaderLength, image_length - kCopierHeaderLength)) {
      accepted = true;
      bytes += kCopierHeaderLength;
      image_length -= kCopierHeaderLength;
    }
    if (!accepted && archive_crc == 0) {
      std::printf(kNotImageFormat, kFamilyName, printable(name).c_str());
      return;
    }
  }

  const uint32_t crc = archive_crc != 0 ? archive_crc : image_crc32(bytes, image_length);
  char crc_text[9];
  format_crc_text(crc, crc_text);
  if (ctx.handoff != nullptr) {
    const IdentifiedImage image{
        crc, crc_text, name, bytes, static_cast<uint32_t>(image_length), data_in_buffer};
    ctx.handoff(ctx, image);
  }
}

}  // namespace pelmora
