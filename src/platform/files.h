// Files and folders: what std::filesystem does not say the same way on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace gr::platform {

namespace fs = std::filesystem;

// True when the path exists and is a symbolic link or a mount-point junction. Other reparse
// points (cloud placeholders, deduplicated files) are not links. A missing path is no link.
bool is_link(const fs::path& path);

// What one level of a path is, for a walk that refuses links: `absent` when the level or a
// folder above it does not exist (or a file stands where a folder would be), `unreadable` when
// the system cannot say (access denied, a name too long), otherwise `link` as `is_link`
// counts links, or `plain`.
enum class LevelKind { absent, plain, link, unreadable };
LevelKind level_kind(const fs::path& path);

// True where a path none of whose levels is `link` or `unreadable` names what it says: only
// links redirect a name. False on Windows, where other reparse points and the system's own
// name forms (short names) may change what resolving a path gives.
bool only_links_redirect();

// Size, modification time, change time (creation time on Windows) in nanoseconds and the
// inode number (file index on Windows). Throws PlatformError.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp stamp(const fs::path& path);

// The platform's text line end: "\r\n" on Windows, "\n" elsewhere.
const char* line_end();

// True where file names compare without regard to letter case (Windows).
bool case_insensitive_paths();

// Makes a rename inside `folder` durable. A no-op where the system does not need it.
void sync_folder(const fs::path& folder);

// Puts the data of `files`, all written and closed below `folder`, and the folders that hold
// them on the disk, so that a rename publishing `folder` never names files that a power loss
// would leave empty. On Linux one sync of the file system that holds `folder` (one flush of
// the journal, however many files); elsewhere each file (and on POSIX each folder) is synced.
void sync_tree(const fs::path& folder, const std::vector<fs::path>& files);

// Removes `path` and, when it is a folder, everything below it, as std::filesystem::remove_all
// with an error code: the number of entries removed (0 when nothing was there), or
// static_cast<std::uintmax_t>(-1) with `ec` set at the first entry that cannot be removed,
// where it stops. A link or junction is removed itself: what it names is never entered. A file
// that another program holds open may keep its name until that program closes it (Windows
// without POSIX delete semantics); its folder then cannot be removed and that is the failure,
// instead of trying again and again.
std::uintmax_t remove_tree(const fs::path& path, std::error_code& ec);

// An open file, closed by the destructor. Opened files are never inherited by children.
// Every failure is a PlatformError naming the path.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  static File open_read(const fs::path& path);
  // Creates a new file for writing; fails when the name exists.
  static File create_exclusive(const fs::path& path);
  // Opens for writing, creating or emptying the file.
  static File create_truncate(const fs::path& path);
  // Opens a file that one writer at a time may hold (a log), creating it when missing, and
  // empties it once it is held. When another process (or another open) holds it for writing,
  // returns an unopened File and leaves the file untouched. The hold ends when the file closes.
  static File open_sole_writer(const fs::path& path);

  // Reads up to `size` bytes; 0 at the end of the file.
  std::size_t read(void* buffer, std::size_t size);
  void write(const void* data, std::size_t size);
  void write(const std::string& text) { write(text.data(), text.size()); }
  // Moves the place of the next read or write to `offset` bytes from the start.
  void seek(std::uint64_t offset);
  // Flushes the file's data to the disk.
  void sync();
  void close();
  bool is_open() const;
  const fs::path& path() const { return path_; }
  // The descriptor (POSIX) or HANDLE (Windows), for handing the file to a child process.
  std::intptr_t native_handle() const { return handle_; }

 private:
  friend class FolderReader;
  File(fs::path path, std::intptr_t handle);
  fs::path path_;
  std::intptr_t handle_ = -1;
};

// A folder held open, below which files are opened one level at a time, each level relative
// to the open folder above it and without following a link: no link below the folder can be
// followed, by construction, and no level is looked up by its full path. It keeps the folders
// of the last file it opened for the next one, which a list in path order usually shares, so
// one thread at a time may use it.
class FolderReader {
 public:
  // Opens `root` itself without following a link. Nothing when that cannot be done (a link, a
  // missing or unreadable folder) or the system has no such opens: callers then work by path.
  static std::optional<FolderReader> open(const fs::path& root);
  ~FolderReader();
  FolderReader(FolderReader&&) noexcept;
  FolderReader& operator=(FolderReader&&) noexcept;

  struct Opened {
    File file;  // open for reading; its path is empty
    bool regular = false;
    std::uint64_t size = 0;
  };
  // Opens `relative` (a package path that `safe` accepts) for reading, with the type and size
  // of what was opened. Nothing when a level is missing, a link, not a folder or cannot be
  // opened: the caller's checks by path then say which.
  std::optional<Opened> open_file(std::string_view relative);

 private:
  struct State;
  explicit FolderReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace gr::platform
