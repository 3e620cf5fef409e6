#pragma once

#include <span>

#include "utils/engine.hpp"

namespace zq {

// The pages of view/, packed into the executable at build time.
std::span<const ArchiveItem> PageArchive();

}  // namespace zq
