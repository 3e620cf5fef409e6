#pragma once

#include <chrono>

namespace zq {

class Program;

// How long the end of the program waits for passwords still on their way to the keyring.
inline constexpr std::chrono::milliseconds kKeepingWait{5000};

// The last step before the process ends: closes every open connection and, when there was one,
// writes the diagnostic line "关闭完成". Connections still being opened are abandoned, not
// waited for: nobody is left to hear of them, and each closes its clients when its open ends.
// Passwords still being kept are waited for up to `keeping_wait`; one that does not get there
// in that time is logged, and the next start names its connection.
void ShutdownConnections(Program& program, std::chrono::milliseconds keeping_wait = kKeepingWait);

// Ends the process with `code` at once when an abandoned open is still running: its thread may
// be inside librdkafka for seconds yet (a metadata wait, a client's close), and the exit
// handlers and static destructors of an ordinary exit would run under it. Standard output is
// flushed first. Returns when no open is running.
void EndNowIfOpening(const Program& program, int code);

}  // namespace zq
