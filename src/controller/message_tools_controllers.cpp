#include "controller/registry.hpp"

namespace zq {

// The message tools register their functions here as they are built.
void ViewerController(Registry&) {}
void DebugController(Registry&) {}
void BatchController(Registry&) {}

}  // namespace zq
