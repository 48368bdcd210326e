// The name audit (not built yet: prints nothing).
#include "config/config.h"

namespace pelmora {

void audit_names(RunContext&) {}

}  // namespace pelmora
