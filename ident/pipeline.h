// Image identification: the pipeline from candidate file to CRC, the image check, split-file
// joining and the scan listing.
#pragma once

#include <cstdint>
#include <string>

#include "run/context.h"

namespace pelmora {

/// The size window of the pipeline, both bounds examined.
inline constexpr uint32_t kMinImageLength = 8192;
inline constexpr uint32_t kMaxImageLength = 1050624;
/// Size of a copier header that may precede an image.
inline constexpr uint32_t kCopierHeaderLength = 512;

/// Identifies one candidate image and hands it to `ctx.handoff`.
///  - A plain file (`data_in_buffer` false) is opened and read into the image buffer.
///  - An archive member (`data_in_buffer` true) is taken from the image buffer, where the
///    intake extracted it; outside scan runs a member the intake identified by its recorded
///    `archive_crc` is not extracted at all, and its bytes are neither checked nor read.
///  - `archive_crc` (0 = none) is the member's recorded CRC when it names a known image; it is
///    then the image's CRC and the image is accepted whatever the check says.
/// Reports "Cannot open", "Unrecognized image size" or "NOT in ... Format" and drops the image.
void process_image(RunContext& ctx, const std::string& name, uint32_t length, bool data_in_buffer,
                   uint32_t archive_crc);

/// The Master System family image check over `bytes` (at least 7,680 of them): header
/// signature, start bytes, text mark, then a Z80 code heuristic over the first 512 bytes.
bool is_master_system_image(const uint8_t* bytes, uint64_t length);

/// The CRC-32 of ZIP and PNG over `length` bytes.
uint32_t image_crc32(const uint8_t* bytes, uint64_t length);

/// In scan and list runs: appends the further parts of a split series whose first part
/// `name` has been read into the image buffer (`length` bytes), writes the joined "%s.smd"
/// file, and returns the joined length (`length` when nothing was joined). Never writes past
/// the image buffer: a part that would not fit ends the series.
uint64_t join_split_parts(RunContext& ctx, const std::string& name, uint64_t length);

/// The scan listing hand-off: writes the image's line to "SMSScan" as the run's options say.
void scan_list_image(RunContext& ctx, const IdentifiedImage& image);

}  // namespace pelmora
