#pragma once
// The host's one bounded file reader: for the files of other programs (agent configurations,
// caches, browser profiles, key locations, the kernel's socket tables) that the inventory and
// the sandbox's forwarder read, and for the host's own configuration and state files (the user
// configuration, the recorded console, the clipboard policy pins). All of them live where the
// user, an agent or anything running as the user can put something else: a file of gigabytes,
// a link to a kernel file that never ends, a FIFO. So every such read goes through the reader
// here, which takes regular files only and stops after a cap of bytes actually read; each kind
// of file has its cap below. Collectors take a FileReader as a parameter so their tests can
// serve a fake home; `read_text` and `read_bytes` are the real ones.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace file_reader {

// Where a file may come from. The kernel makes up the files of /proc and /sys as they are
// read: they report a size of 0 or 4096 whatever they hold, some never end (pagemap), and
// others show the secrets of a process (environ). Only the socket tables are such files; a link
// from the home to one is refused.
enum class Origin { Disk, DiskOrKernel };

// The most a reader takes of one kind of file, and where that file may come from.
struct Cap {
  size_t bytes;
  Origin origin = Origin::Disk;
};

inline constexpr size_t MiB = 1024 * 1024;

// Claude Code's "~/.claude.json" keeps every project's settings and prompt history beside the
// account and the MCP declarations; a heavy user's file reaches tens of MiB.
inline constexpr Cap AGENT_STATE_CAP{64 * MiB};
// Configuration written by hand or by a settings screen (".cursor/mcp.json", "gh/hosts.yml",
// ".claude/settings.json", ".codex/config.toml", ".aider.conf.yml", "/etc/os-release", an
// application's "Info.plist", the host's own "config.json" and "console.json") is a few KiB;
// 4 MiB is far past any real one.
inline constexpr Cap CONFIG_CAP{4 * MiB};
// Files programs keep for themselves: the MCP reputation cache, browser profiles' extension
// lists, manifests and message catalogues. They grow with what is installed, to a few MiB.
inline constexpr Cap APP_DATA_CAP{16 * MiB};
// A key at rest lies in a shell start-up file, a tool's configuration or a ".env" file; a
// larger file is data, not configuration, and is not scanned for keys.
inline constexpr Cap KEY_LOCATION_CAP{1 * MiB};
// A minisign signature file (the updater's beside the executable) is a few hundred bytes.
inline constexpr Cap SIGNATURE_CAP{64 * 1024};
// The kernel's TCP socket tables, about 150 bytes a socket: room for 100,000 sockets.
inline constexpr Cap KERNEL_TABLE_CAP{16 * MiB, Origin::DiskOrKernel};

// Why a file was not read. Collectors skip the file whatever the reason; the reasons are told
// apart so a file over its cap is known to be one and not mistaken for a missing one.
enum class ReadError {
  Missing,     // nothing at the path (or a link to nothing, or a path through a non-directory)
  Unreadable,  // not permitted or failing to read
  NotRegular,  // a directory, FIFO, device, socket, or a kernel file where only disk files go
  OverCap,     // longer than its cap
  NotText,     // not well-formed UTF-8 (text readers only)
};

using ReadResult = std::expected<std::string, ReadError>;

// (path, cap) → the file's content.
using FileReader = std::function<ReadResult(const std::string& path, Cap cap)>;

// The whole content of the regular file at the path (symbolic links followed). The file is
// opened without blocking, so a FIFO or device planted at the path is refused at once, and
// checked on the opened descriptor, so it cannot be swapped between check and read. At most
// `cap.bytes` + 1 bytes are ever read, whatever size the file reports, and a file reporting
// more than its cap is refused without reading.
ReadResult read_bytes(const std::string& path, Cap cap);

// The same, when the content is well-formed UTF-8.
ReadResult read_text(const std::string& path, Cap cap);

}  // namespace file_reader
