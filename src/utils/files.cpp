#include "utils/files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

namespace zq {

namespace {

// Closes a descriptor when the scope ends.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Status WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("write", path, errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// What a replacement's temporary file is named: the file's own name, this mark and six
// characters of mkstemp's.
constexpr std::string_view kTemporaryMark = ".tmp-";

// The file a path finally names: symbolic links are followed however deep they go, a relative
// target counted from the link's own directory. A dangling link answers the missing file it
// points at, so a replacement creates that file and the link works again.
Result<std::string> FinalTarget(const std::string& path) {
  std::string current = path;
  // As many links as the system itself follows before it gives up.
  constexpr int kMostLinks = 40;
  for (int followed = 0;; ++followed) {
    struct stat st{};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    if (followed == kMostLinks) return Fail(SystemError("resolve", path, ELOOP));
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(current, error);
    if (error) return Fail("readlink " + current + ": " + error.message());
    // Not normalised: ".." after a linked directory must go where the system would take it.
    std::filesystem::path directory = std::filesystem::path(current).parent_path();
    current = target.is_absolute() ? target.string() : (directory / target).string();
  }
}

}  // namespace

std::string SystemError(std::string_view op, const std::string& path, int error) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += std::strerror(error);
  return text;
}

Status FileCopy(const std::string& source, const std::string& destination) {
  struct stat from{};
  if (::stat(source.c_str(), &from) != 0) return Fail(SystemError("stat", source, errno));
  if (!S_ISREG(from.st_mode)) return Fail(source + " is not a regular file");
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return Fail(SystemError("open", source, errno));
  // Opening the destination truncates it; when it is the source itself that would destroy the
  // very bytes to be copied.
  struct stat to{};
  if (::stat(destination.c_str(), &to) == 0 && to.st_dev == from.st_dev &&
      to.st_ino == from.st_ino) {
    return {};
  }
  Fd out(::open(destination.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) return Fail(SystemError("open", destination, errno));
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("read", source, errno));
    }
    if (n == 0) break;
    if (auto written = WriteAll(out.get(), {buffer, static_cast<std::size_t>(n)}, destination);
        !written) {
      return written;
    }
  }
  return {};
}

Status CreateDir(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return Fail("mkdir " + path + ": " + error.message());
  return {};
}

Status CreateFile(const std::string& path) {
  if (path.empty()) return {};
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return Fail(SystemError("open", path, errno));
  return {};
}

Status OverlayWriteFile(const std::string& path, std::string_view text) {
  if (path.empty()) return {};
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664));
  if (fd.get() < 0) return Fail(SystemError("open", path, errno));
  if (auto written = WriteAll(fd.get(), text, path); !written) return written;
  if (::close(fd.release()) != 0) return Fail(SystemError("close", path, errno));
  return {};
}

bool FileExists(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsExist(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

Result<std::string> ReadWholeFile(const std::string& path, std::size_t limit) {
  // Opened without blocking: a FIFO would otherwise wait for a writer that may never come.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return Fail(SystemError("open", path, errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return Fail(SystemError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return Fail(SystemError("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return Fail(path + ": not a regular file");
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  if (S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) > limit) {
    return Fail(path + ": file too large (" + std::to_string(st.st_size) + " bytes, at most " +
                std::to_string(limit) + ")");
  }
  std::string content;
  // A regular file's size is known: the bytes go straight into one allocation of that size,
  // neither through a doubling buffer nor through a copy (a batch file can be hundreds of MB).
  int read_error = 0;
  auto fill = [&](char* data, std::size_t size) {
    // Large pages for a large file: a fault per 2 MB instead of one per 4 KB, a third of the time
    // of reading a batch file of 100 MB. Only advice: without it the read is the same, slower.
    constexpr std::uintptr_t kLarge = 2u << 20;
    auto from = (reinterpret_cast<std::uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
    auto to = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kLarge - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    std::size_t got = 0;
    while (got < size) {
      ssize_t n = ::read(fd.get(), data + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) read_error = errno;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  };
  content.resize_and_overwrite(static_cast<std::size_t>(st.st_size), fill);
  if (read_error != 0) return Fail(SystemError("read", path, read_error));
  // Filled to its size: the file may have grown since (or tell no size at all), so what
  // follows is read too, up to the limit.
  char buffer[1 << 16];
  for (bool filled = content.size() == static_cast<std::size_t>(st.st_size); filled;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("read", path, errno));
    }
    if (n == 0) break;
    if (content.size() + static_cast<std::size_t>(n) > limit) {
      return Fail(path + ": file too large (more than " + std::to_string(limit) + " bytes)");
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

Status ReplaceFileAtomically(const std::string& path, std::string_view text,
                             std::optional<unsigned> mode) {
  // Through a symbolic link the file to replace is the link's target: renamed over the link
  // itself, the new content would turn the link into a file of its own and leave the target
  // stale. The temporary file goes beside the target, since a rename cannot leave its file
  // system.
  auto target = FinalTarget(path);
  if (!target) return Fail(target.error());
  const std::string& file = *target;
  std::string temp = file + std::string(kTemporaryMark) + "XXXXXX";
  Fd fd(::mkstemp(temp.data()));
  if (fd.get() < 0) return Fail(SystemError("create", temp, errno));
  auto discard = [&](Status status) {
    ::unlink(temp.c_str());
    return status;
  };
  // mkstemp makes the file private; keep the mode the file had, or make an ordinary one.
  struct stat old{};
  if (mode) {
    ::fchmod(fd.get(), *mode & 07777);
  } else {
    ::fchmod(fd.get(), ::stat(file.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
  }
  if (auto written = WriteAll(fd.get(), text, temp); !written) return discard(written);
  if (::fsync(fd.get()) != 0) return discard(Fail(SystemError("sync", temp, errno)));
  if (::close(fd.release()) != 0) return discard(Fail(SystemError("close", temp, errno)));
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    return discard(Fail(SystemError("rename", file, errno)));
  }
  // Make the rename itself durable.
  std::string dir = std::filesystem::path(file).parent_path().string();
  Fd dirfd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd.get() >= 0) ::fsync(dirfd.get());
  return {};
}

void RemoveCutReplacements(const std::string& path) {
  std::vector<std::string> files{path};
  if (auto target = FinalTarget(path); target && *target != path) files.push_back(*target);
  for (const auto& file : files) {
    std::filesystem::path name(file);
    std::string leftover = name.filename().string() + std::string(kTemporaryMark);
    std::filesystem::path dir = name.parent_path().empty() ? "." : name.parent_path();
    std::error_code error;
    for (std::filesystem::directory_iterator entry(dir, error), end; !error && entry != end;
         entry.increment(error)) {
      if (entry->path().filename().string().starts_with(leftover)) {
        std::error_code ignored;
        std::filesystem::remove(entry->path(), ignored);
      }
    }
  }
}

}  // namespace zq
