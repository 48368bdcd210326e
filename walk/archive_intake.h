// The archive path of the file intake (internal to walk/).
#pragma once

#include <cstdint>
#include <string>

#include "run/context.h"

namespace pelmora {

/// Looks into the archive `name` (a name that matches ".zip"): counts its members, refuses
/// multi-image archives and emulator distributions (counting their images in list runs), and
/// otherwise takes at most one member. On return, `data_in_buffer` is set when a member was
/// taken (with `length` its uncompressed size, `member` its name, and `archive_crc` its
/// recorded CRC when that names a known image); otherwise the file goes on as a plain file with
/// `length` as left here: unchanged, 0 after a failed member read, or 100,000,000 when no member
/// was taken. Returns false when a verify pass found the taken member damaged (reported): the file
/// goes no further.
bool intake_archive(RunContext& ctx, const std::string& name, uint32_t& length,
                    bool& data_in_buffer, uint32_t& archive_crc, std::string& member);

}  // namespace pelmora
