// Writing whole log entries to a file descriptor, and the plain logger's time stamp.
#pragma once

#include <string>
#include <string_view>

namespace tessarine::core {

// Writes all of `text` to `fd` with as few write(2) calls as the descriptor allows, retrying
// after interruptions. One call per entry keeps entries of different threads apart: writes to
// a regular file never interleave, writes to a pipe up to PIPE_BUF bytes never do. Errors are
// dropped (there is nowhere left to report them).
void WriteAll(int fd, std::string_view text);

// One log entry, written with WriteAll. Entries longer than a pipe's atomic write size are
// serialised among themselves, so two long entries (stack traces, long statements) never mix;
// shorter ones take no lock.
void WriteEntry(int fd, std::string_view entry);

// "2024/03/05 10:11:12" in local time; formatted once per second and thread.
const std::string& LocalStamp();

}  // namespace tessarine::core
