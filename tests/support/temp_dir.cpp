/*
 * Makes a uniquely named directory under the system's temporary path, and on destruction goes back
 * to the old working directory before deleting it.
 */
#include "support/temp_dir.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zq::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zq-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern + "/";
  old_cwd_ = std::filesystem::current_path().string();
}

TempDir::~TempDir() {
  std::error_code error;
  // Errors are collected in a code and ignored, since a destructor must not throw.
  std::filesystem::current_path(old_cwd_, error);
  // A test may have taken away the owner's write permission, without which the entries could not
  // be removed.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, error);
  std::filesystem::remove_all(path_, error);
}

void TempDir::Write(const std::string& name, const std::string& content) const {
  std::ofstream out(path_ + name, std::ios::binary);
  out << content;
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream in(path_ + name, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace zq::test
