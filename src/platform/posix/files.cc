/*
 * Does file work through POSIX calls: link and stamp queries, flushing to disk, reading and
 * writing through an owned descriptor, and opening files below a root folder. A File owns one
 * descriptor, with -1 for none; a move hands it over and the destructor closes what is left. A
 * FolderReader keeps the folders of the last path open between calls, so paths asked for in folder
 * order reopen few of them.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "base/failures.h"
#include "platform/posix/fd.h"
#include "platform/system_error.h"

namespace gr::platform {

// A path that cannot be examined counts as no link. A dangling link still counts as one, since
// lstat looks at the link and not at its target.
bool is_link(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISLNK(st.st_mode);
}

// ENOTDIR, where a file stands in the place of a parent folder, counts as absent too; other
// failures, such as denied access, give unreadable, so that they are not mistaken for a free name.
LevelKind level_kind(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? LevelKind::absent : LevelKind::unreadable;
  return S_ISLNK(st.st_mode) ? LevelKind::link : LevelKind::plain;
}

bool only_links_redirect() {
  return true;
}

// Follows links, so the stamp describes the target. The ctime also moves when a file is rewritten
// and its mtime set back, which size and mtime alone would not show.
FileStamp stamp(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw_last_platform("Cannot read file", path);
  FileStamp s;
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  return s;
}

const char* line_end() {
  return "\n";
}

bool case_insensitive_paths() {
  return false;
}

namespace {
// Runs `sync` (fsync or syncfs) on an open descriptor of `folder`.
void sync_through_folder(const fs::path& folder, int (*sync)(int)) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw_last_platform("Cannot open folder", folder);
  int rc = sync(fd);
  // Closing may change errno, so the sync's own error is kept first.
  int saved = errno;
  ::close(fd);
  if (rc != 0) throw_platform("Cannot sync folder", folder, {saved, std::generic_category()});
}
}  // namespace

void sync_folder(const fs::path& folder) {
  sync_through_folder(folder, ::fsync);
}

void sync_tree(const fs::path& folder, const std::vector<fs::path>& files) {
#if defined(__linux__)
  (void)files;
  // One syncfs waits for every dirty page and the journal of that file system: far cheaper
  // than an fsync per file, each of which would commit the journal on its own.
  sync_through_folder(folder, ::syncfs);
#else
  // The set syncs a folder shared by many files once, and `folder` itself even when `files` is
  // empty.
  std::set<fs::path> folders{folder};
  for (const fs::path& file : files) {
    File::open_read(file).sync();
    // Climbs from the file up to `folder`: for folder /a and file /a/b/c/f it adds /a/b/c and
    // /a/b. The second condition ends the climb at the root for a file that is not below `folder`.
    for (fs::path parent = file.parent_path(); parent != folder && parent.has_relative_path();
         parent = parent.parent_path())
      folders.insert(parent);
  }
  for (const fs::path& each : folders) sync_folder(each);
#endif
}

std::uintmax_t remove_tree(const fs::path& path, std::error_code& ec) {
  // Here the C++ library removes a link without entering it and stops at the first failure.
  return fs::remove_all(path, ec);
}

File::~File() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

File::File(File&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_) {
  // The source gives up the descriptor, so that just one File closes it.
  other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
  // Without this test a move onto itself would close the descriptor it is meant to keep.
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

namespace {
// The mode counts only when O_CREAT makes a file, and the umask narrows it: 022 leaves 0644.
// Close-on-exec keeps the descriptor out of programs started later.
std::intptr_t open_fd(const fs::path& path, int flags, const char* what) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) throw_last_platform(what, path);
  return fd;
}
}  // namespace

File::File(fs::path path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}

File File::open_read(const fs::path& path) {
  // Opened without waiting, so that a named pipe in the place of a file cannot hold the open
  // until a writer comes; reads wait as usual again afterwards.
  File file(path, open_fd(path, O_RDONLY | O_NONBLOCK, "Cannot read file"));
  // `file` owns the descriptor already, so a throw below closes it.
  const int fd = static_cast<int>(file.handle_);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    throw_last_platform("Cannot read file", path);
  return file;
}

// O_EXCL makes the open fail when the name exists, even as a dangling link.
File File::create_exclusive(const fs::path& path) {
  return File(path, open_fd(path, O_WRONLY | O_CREAT | O_EXCL, "Cannot create file"));
}

File File::create_truncate(const fs::path& path) {
  return File(path, open_fd(path, O_WRONLY | O_CREAT | O_TRUNC, "Cannot write file"));
}

// Opened without O_TRUNC, because another process may be writing the file: it is emptied only once
// the lock is held. The lock belongs to the open file and ends when its last descriptor is closed.
File File::open_sole_writer(const fs::path& path) {
  File file(path, open_fd(path, O_WRONLY | O_CREAT, "Cannot write file"));
  const int fd = static_cast<int>(file.handle_);
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Another holder is no error: the caller gets a default File, and the contents stay untouched.
    if (errno == EWOULDBLOCK) return File();
    throw_last_platform("Cannot lock file", path);
  }
  if (::ftruncate(fd, 0) != 0) throw_last_platform("Cannot write file", path);
  return file;
}

// May return fewer bytes than asked for; 0 means the end of the file when `size` is not 0. A read
// interrupted by a signal is repeated.
std::size_t File::read(void* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw_last_platform("Cannot read file", path_);
  }
}

void File::write(const void* data, std::size_t size) {
  auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(static_cast<int>(handle_), bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_last_platform("Cannot write file", path_);
    }
    // One call may take only part of the data: if 4096 of 10000 bytes were written, the loop goes
    // on with the remaining 5904.
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

void File::seek(std::uint64_t offset) {
  if (::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) < 0)
    throw_last_platform("Cannot write file", path_);
}

void File::sync() {
  if (::fsync(static_cast<int>(handle_)) != 0) throw_last_platform("Cannot sync file", path_);
}

// Reports a failed close, which the destructor would drop. The handle is cleared first, so that
// after a throw the destructor does not close the same number again, and a second call does
// nothing.
void File::close() {
  if (handle_ < 0) return;
  int fd = static_cast<int>(handle_);
  handle_ = -1;
  if (::close(fd) != 0 && errno != EINTR) throw_last_platform("Cannot close file", path_);
}

bool File::is_open() const {
  return handle_ >= 0;
}

// The entry at index i of `folders` is the path component at depth i, opened relative to the entry
// before it or to `root`.
struct FolderReader::State {
  Fd root;
  // The open folders of the last file, outermost first, with their names.
  std::vector<std::pair<std::string, Fd>> folders;
  std::string name;  // the component being opened, with its terminating zero
};

FolderReader::FolderReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
FolderReader::~FolderReader() = default;
FolderReader::FolderReader(FolderReader&&) noexcept = default;
FolderReader& FolderReader::operator=(FolderReader&&) noexcept = default;

// Gives nullopt when the root cannot be opened as a folder. O_NOFOLLOW refuses a link only in the
// last component of `root`; links above it are followed.
std::optional<FolderReader> FolderReader::open(const fs::path& root) {
  Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  auto state = std::make_unique<State>();
  state->root = std::move(fd);
  return FolderReader(std::move(state));
}

// Walks the path one component at a time, opening each relative to its parent and refusing links.
// After a/b/x, the path a/c/y reuses the open a, closes b and opens c. On failure the folders
// reached so far stay open for the next call.
std::optional<FolderReader::Opened> FolderReader::open_file(std::string_view relative) {
  State& s = *state_;
  int parent = s.root.get();
  std::size_t level = 0;
  for (std::size_t slash; (slash = relative.find('/')) != std::string_view::npos; ++level) {
    const std::string_view folder = relative.substr(0, slash);
    relative.remove_prefix(slash + 1);
    if (level < s.folders.size() && s.folders[level].first == folder) {
      parent = s.folders[level].second.get();
      continue;
    }
    // Drops this level and the deeper ones, which belong to the previous path. Otherwise c/b/y
    // after a/b/x would take the b inside a for the one inside c.
    s.folders.resize(level);
    s.name.assign(folder);
    Fd fd(::openat(parent, s.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::nullopt;
    parent = fd.get();
    s.folders.emplace_back(s.name, std::move(fd));
  }
  s.name.assign(relative);
  // Not waiting at the open: a named pipe in the place of a file must not hold it.
  Fd fd(::openat(parent, s.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  // Examined through the descriptor, not the name, so the answer is about the very file that was
  // opened. Something other than a regular file is still returned, with `regular` false.
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::nullopt;
  Opened opened;
  opened.regular = S_ISREG(st.st_mode);
  opened.size = static_cast<std::uint64_t>(st.st_size);
  // A regular file reads the same with or without O_NONBLOCK.
  opened.file = File({}, fd.release());
  return opened;
}

}  // namespace gr::platform
