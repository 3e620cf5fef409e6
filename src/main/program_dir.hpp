#pragma once

#include <string>

namespace zq {

// The directory of the running executable, ending with "/". Read from /proc/self/exe: a
// program started by a bare name was found on PATH, so argv[0] does not tell where it lies.
// Falls back to `argv0`'s directory made absolute against the working directory.
std::string ComputeProgramDir(const char* argv0);

}  // namespace zq
