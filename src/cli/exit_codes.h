// The exit statuses of zelvi-cli, which scripts and tests rely on.
#pragma once

namespace zelvi::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1; // the user-facing error went to stderr
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoPeer = 3; // no (matching) peer within --wait
// Interrupted by a signal: 128 + the signal number, as shells report it (130 for Ctrl-C).
inline constexpr int kExitSignalBase = 128;

} // namespace zelvi::cli
