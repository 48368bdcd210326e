// The directory walker and the file intake (not built yet: the walk finds nothing).
#include "walk/walk.h"

namespace pelmora {

void walk_directory(RunContext&) {}

int intake_file(RunContext&, const std::string&, uint32_t) { return 1; }

}  // namespace pelmora
