// The known-image table as compiled in: one text per entry, "<crc text> <canonical name>",
// in the order of data/known-images.txt. Data only.
#pragma once

namespace pelmora {

inline constexpr int kKnownImageTableSize = 672;

extern const char* const kKnownImages[kKnownImageTableSize];

}  // namespace pelmora
