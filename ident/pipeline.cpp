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

// The one place where the pipeline's failures are said.
ImageOutcome report(RunContext& ctx, ImageOutcome outcome, const std::string& name) {
  const std::string shown = printable(name);
  switch (outcome) {
    case ImageOutcome::kCannotOpen:
      std::fprintf(ctx.console.err(), kCannotOpenFormat, shown.c_str());
      break;
    case ImageOutcome::kBadSize:
      std::fprintf(ctx.console.out(), kBadSizeFormat, shown.c_str());
      break;
    case ImageOutcome::kReadError:
      std::fprintf(ctx.console.out(), kReadErrorFormat, shown.c_str());
      break;
    case ImageOutcome::kNotImage:
      std::fprintf(ctx.console.out(), kNotImageFormat, kFamilyName, shown.c_str());
      break;
    case ImageOutcome::kIdentified:
      break;
  }
  return outcome;
}

}  // namespace

ImageOutcome process_image(RunContext& ctx, const std::string& name, uint32_t length,
                           bool from_archive, uint32_t archive_crc) {
  std::FILE* f = nullptr;
  if (!from_archive) {
    // Only a regular file: a name swapped for a pipe since the listing never blocks the walk.
    f = platform::open_file_for_reading(name, "rb");
    if (f == nullptr) return report(ctx, ImageOutcome::kCannotOpen, name);
  }

  // Every length inside the window fits the buffer; the second test only guards a run whose
  // buffer is smaller than the walk's usual one.
  if (length < kMinImageLength || length > kMaxImageLength || length > ctx.buffer.size()) {
    if (f != nullptr) std::fclose(f);
    return report(ctx, ImageOutcome::kBadSize, name);
  }

  uint64_t image_length = length;
  if (f != nullptr) {
    const bool complete = read_whole(f, ctx, length);
    std::fclose(f);
    if (!complete) return report(ctx, ImageOutcome::kReadError, name);
    if (ctx.rules.joins_split_series && match_extension_list(kSplitEndings, name)) {
      image_length = join_split_parts(ctx, name, image_length);
    }
  }

  const uint8_t* bytes = ctx.buffer.data();
  // A member identified by its recorded CRC was not extracted where the mode does not ask for
  // it: the buffer holds an earlier image, so there is nothing to check, and nothing is handed
  // on; the recorded CRC decides.
  const bool bytes_present = !(from_archive && archive_crc != 0 && !ctx.rules.extracts_recorded);
  if (bytes_present) {
    bool accepted = is_master_system_image(bytes, image_length);
    if (!accepted &&
        is_master_system_image(bytes + kCopierHeaderLength, image_length - kCopierHeaderLength)) {
      accepted = true;
      bytes += kCopierHeaderLength;
      image_length -= kCopierHeaderLength;
    }
    if (!accepted && archive_crc == 0) return report(ctx, ImageOutcome::kNotImage, name);
  } else {
    bytes = nullptr;
  }

  const uint32_t crc = archive_crc != 0 ? archive_crc : image_crc32(bytes, image_length);
  char crc_text[9];
  format_crc_text(crc, crc_text);
  if (ctx.handoff != nullptr) {
    const IdentifiedImage image{
        crc, crc_text, name, bytes, static_cast<uint32_t>(image_length), from_archive};
    ctx.handoff(ctx, image);
  }
  return ImageOutcome::kIdentified;
}

}  // namespace pelmora
