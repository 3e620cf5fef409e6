/*
 * Looks up the executable's path, reporting filesystem failures through an error code, and
 * normalises its directory to exactly one closing slash for appending file names.
 */
#include "main/program_dir.hpp"

#include <filesystem>

namespace zq {

std::string ComputeProgramDir(const char* argv0) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error || exe.empty()) {
    fs::path given = argv0 != nullptr ? argv0 : "";
    exe = fs::absolute(given, error);
  }
  std::string dir = exe.parent_path().lexically_normal().string();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace zq
