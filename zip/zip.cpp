// The ZIP reader (not built yet: every archive is refused silently).
#include "zip/zip.h"

namespace pelmora {

ZipArchive::~ZipArchive() {
  if (file != nullptr) std::fclose(file);
}

std::unique_ptr<ZipArchive> zip_open(RunContext&, const std::string&) { return nullptr; }

const ZipMember* zip_next(RunContext&, ZipArchive&) { return nullptr; }

int zip_read_member(RunContext&, ZipArchive&, const ZipMember&, uint8_t*, uint64_t) {
  return kZipUnsupported;
}

void report_zip_error(RunContext&, const char*, const char*, const std::string&) {}

}  // namespace pelmora
