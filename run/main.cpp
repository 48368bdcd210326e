// Pelmora: audits and tidies a collection of Sega 8-bit ROM images.
#include "run/run.h"

int main(int argc, char** argv) {
  return pelmora::run_program(argc, argv);
}
