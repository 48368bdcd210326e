// The directory walker (not built yet: the walk finds nothing).
#include "walk/walk.h"

namespace pelmora {

void walk_directory(RunContext&) {}

}  // namespace pelmora
