#pragma once
// Small file helpers. Failures come back as the system's error text, naming the operation and
// the path ("open /x/config.ini: Permission denied").

#include <optional>
#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace zq {

// Copies a regular file byte for byte, truncating the destination first. Copying a file onto
// itself leaves it untouched.
Status FileCopy(const std::string& source, const std::string& destination);

// Creates the directory and its missing parents (mode 0777 less the umask).
Status CreateDir(const std::string& path);

// Creates the file empty, or truncates it; an empty path does nothing.
Status CreateFile(const std::string& path);

// Writes `text` as the whole content of the file (mode 0664 less the umask); an empty path does
// nothing.
Status OverlayWriteFile(const std::string& path, std::string_view text);

// True when the path's status can be read and it is not a directory.
bool FileExists(const std::string& path);

// True when the path's status can be read (file or directory).
bool IsExist(const std::string& path);

// Reads a whole regular file. Files larger than `limit` bytes are refused.
Result<std::string> ReadWholeFile(const std::string& path, std::size_t limit);

// Replaces the file's content so that a crash, a kill or a full disk at any moment leaves
// either the old or the new content: a temporary file in the same directory is written,
// flushed to disk and renamed over the file. A symbolic link stays a link: the file it finally
// names (after every level of links; a missing one is created) is the one replaced, with the
// temporary file beside it. A file with further hard links is split off from them by the
// rename: the path names the new content, the other names keep the old. The new file keeps the
// old one's mode, or gets `mode` when one is given (at no moment any wider).
Status ReplaceFileAtomically(const std::string& path, std::string_view text,
                             std::optional<unsigned> mode = std::nullopt);

// Removes the temporary files that replacements of the file left behind when they were cut
// short (the program killed, the power gone), beside the path and beside the file its links
// name.
void RemoveCutReplacements(const std::string& path);

// The system's error text for errno `error`, as "op path: reason".
std::string SystemError(std::string_view op, const std::string& path, int error);

}  // namespace zq
