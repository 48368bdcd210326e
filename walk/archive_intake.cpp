// The archive path of the file intake (not built yet: every archive goes on as a plain file).
#include "walk/archive_intake.h"

namespace pelmora {

void intake_archive(RunContext&, const std::string&, uint32_t&, bool&, uint32_t&) {}

}  // namespace pelmora
