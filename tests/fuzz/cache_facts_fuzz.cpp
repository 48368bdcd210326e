// libFuzzer target for the decoders of the facts a cache record holds (walk/facts_format.h):
// any input, read as a plain image's facts and as a ZIP archive's, is refused or decodes to
// facts that encode back to the very same bytes (so no other form is ever taken), and an
// archive's members are never more than the input's bytes can hold.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "walk/facts_format.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  pelmora::ImageFacts image;
  if (pelmora::decode_image_facts(bytes, image)) {
    if (pelmora::encode_image_facts(image) != bytes) fail("image facts of another form taken");
    if (image.cut != 0 && !image.accepted) fail("a cut without an image");
  }
  pelmora::ArchiveFacts archive;
  if (pelmora::decode_archive_facts(bytes, archive)) {
    if (pelmora::encode_archive_facts(archive) != bytes)
      fail("archive facts of another form taken");
    if (archive.members.size() * 14 > size) fail("more members than the bytes hold");
  }
  return 0;
}
