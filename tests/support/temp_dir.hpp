#pragma once

#include <string>

namespace zq::test {

// A fresh directory (ending with "/") that is removed with everything in it at the end of the
// scope. The working directory is restored too, for tests that move it.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }
  void Write(const std::string& name, const std::string& content) const;
  std::string Read(const std::string& name) const;

 private:
  std::string path_;
  std::string old_cwd_;
};

}  // namespace zq::test
