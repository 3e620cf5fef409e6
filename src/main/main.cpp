#include <cstdio>

#include "config/config.hpp"
#include "main/program_dir.hpp"

int main(int, char** argv) {
  zq::ProgramDir = zq::ComputeProgramDir(argv[0]);
  // A configuration that fails to load leaves the program usable without saved connections.
  (void)zq::config::InitConf();
  std::fputs("Web engine not found, quiting\n", stderr);
  return -1;
}
