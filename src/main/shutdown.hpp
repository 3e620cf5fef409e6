#pragma once

namespace zq {

// The last step before the process ends: closes every open connection and, when there was one,
// writes the diagnostic line "关闭完成". Waits for connections still being opened first, so none
// is filed after the close.
void ShutdownConnections();

}  // namespace zq
