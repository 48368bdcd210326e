// libFuzzer target for the DAT loader on ClrMamePro text DATs (its seeds); the checks are those of
// dat_fuzz.h: memory and stream reads alike, XML records equal to expat's, the memory promise.
#include "tests/fuzz/dat_fuzz.h"
