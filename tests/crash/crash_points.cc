// A preload library for the crash tests (LD_PRELOAD, Linux). It counts the durable operations
// of one process (opening a file for writing, writing, syncing, renaming, creating and removing
// names) below one folder, and can end the process with SIGKILL right before the N-th.
//
// In power-loss mode it also keeps what a power loss could still undo: data written to a file
// since its last sync, and new, renamed or removed names in a folder that was not synced
// since. At the crash point it rolls those back on disk (truncating files to their synced
// size, undoing the unsynced name changes newest first) and only then kills the process, so
// the rerun finds the disk as a power loss could have left it.
//
// Environment:
//   GR_CRASH_SCOPE  absolute folder; only operations on paths below it count (required)
//   GR_CRASH_LOG    file that gets one line per counted operation: "N<TAB>what<TAB>path"
//   GR_CRASH_AT     the operation to die at (1 = the first); absent or 0: only count
//   GR_CRASH_POWER  "1": roll back what a power loss could undo before dying
//   GR_CRASH_STASH  folder on the same file system, for the names that rollback may restore
//
// Only the process that loads the library first counts: it exports GR_CRASH_PID, and the
// children it starts (conversion tools) and forks leave everything alone, unless:
//   GR_CRASH_TOOLS  "1": the programs that the setup starts, and theirs, count their own
//                   operations below the scope too, in one sequence of their own (logged as
//                   "tool:open", "tool:write" ...), so that a setup can be stopped while a tool
//                   works. Forks that do not start a program still leave everything alone.
//   GR_CRASH_TOOL_COUNTER  a file of 8 zero bytes made for each run: the tools' shared count
//   GR_CRASH_TOOL_AT  the tools' operation to stop at (1 = the first); absent or 0: only count
//   GR_CRASH_STOP   how a tool stops the setup there: "kill" (default) ends the setup and the
//                   tool's whole process group with SIGKILL, right before the operation, as a
//                   sudden end of everything would; "term" or "int" sends the setup SIGTERM or
//                   SIGINT, as a user's stop would, and lets the tool go on until the setup
//                   ends it
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

bool g_active = false;
pid_t g_pid = 0;
long g_crash_at = 0;
bool g_power = false;
std::string g_scope;
std::string g_stash;
int g_log = -1;
long g_count = 0;
// In a tool (GR_CRASH_TOOLS): the setup, the shared count, and where and how to stop.
bool g_tool = false;
pid_t g_setup = 0;
long* g_tool_count = nullptr;
long g_tool_at = 0;
int g_stop_signal = SIGKILL;
long g_stash_count = 0;
std::mutex g_mutex;
thread_local bool t_inside = false;

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
#define REAL(name) static const auto real_##name = next<decltype(&::name)>(#name)

// --- paths ----------------------------------------------------------------------------------

std::string normalize(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  return result.empty() ? "/" : result;
}

std::string fd_path(int fd) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return {};
  return std::string(target, static_cast<std::size_t>(n));
}

std::string absolute(int dirfd, const char* path) {
  if (!path) return {};
  if (path[0] == '/') return normalize(path);
  std::string base;
  if (dirfd == AT_FDCWD) {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return {};
    base = cwd;
  } else {
    base = fd_path(dirfd);
  }
  return normalize(base + "/" + path);
}

std::string parent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

bool below(const std::string& path, const std::string& folder) {
  return path == folder ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
          path[folder.size()] == '/');
}

bool in_scope(const std::string& path) {
  return !path.empty() && below(path, g_scope);
}

// Replaces the leading `from` of `path` by `to`, when `path` lies below `from`.
void move_prefix(std::string& path, const std::string& from, const std::string& to) {
  if (below(path, from)) path = to + path.substr(from.size());
}

// --- the counter ----------------------------------------------------------------------------

// True in the counting process, outside the library's own calls.
class Tracked {
 public:
  Tracked() : on_(g_active && !t_inside && getpid() == g_pid) {
    if (on_) t_inside = true;
  }
  ~Tracked() {
    if (on_) t_inside = false;
  }
  explicit operator bool() const { return on_; }

 private:
  bool on_;
};

void log_line(long number, const std::string& what, const std::string& path,
              const std::string& second) {
  if (g_log < 0) return;
  std::string line = std::to_string(number) + "\t" + what + "\t" + path;
  if (!second.empty()) line += "\t" + second;
  line += "\n";
  REAL(write);
  [[maybe_unused]] ssize_t ignored = real_write(g_log, line.data(), line.size());
}

void roll_back();

// A tool's operation: counted in the tools' shared sequence; at the chosen one the setup is
// stopped as GR_CRASH_STOP says.
void count_tool(const char* what, const std::string& path, const std::string& second) {
  const long number = __atomic_add_fetch(g_tool_count, 1, __ATOMIC_SEQ_CST);
  log_line(number, std::string("tool:") + what, path, second);
  if (number != g_tool_at) return;
  kill(g_setup, g_stop_signal);
  if (g_stop_signal != SIGKILL) return;
  kill(0, SIGKILL);
  pause();
}

// Counts one operation (the caller holds g_mutex); dies before it when it is the chosen one.
void count(const char* what, const std::string& path, const std::string& second = {}) {
  if (g_tool) {
    count_tool(what, path, second);
    return;
  }
  ++g_count;
  log_line(g_count, what, path, second);
  if (g_count != g_crash_at) return;
  if (g_power) roll_back();
  kill(getpid(), SIGKILL);
  pause();
}

// --- what a power loss could undo -----------------------------------------------------------

using FileKey = std::pair<dev_t, ino_t>;
// Files with data written since their last sync: where they are now, and the size that is
// on the disk for sure.
struct Unsynced {
  std::string path;
  off_t synced;
};
std::map<FileKey, Unsynced> g_files;

// A change of names that is durable only once its folder is synced.
struct NameChange {
  enum Kind { create, rename, unlink, rmdir } kind;
  std::string path;   // the name created, renamed to, or removed
  std::string from;   // rename: the former name
  std::string stash;  // rename over a file, unlink: the file that the name held before
  bool replaced_folder = false;
};
std::vector<NameChange> g_changes;

std::string stash_name() {
  return g_stash + "/" + std::to_string(getpid()) + "-" + std::to_string(++g_stash_count);
}

// Keeps the file that `path` names (a hard link in the stash), so rollback can put it back.
std::string keep(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return {};
  const std::string name = stash_name();
  REAL(link);
  return real_link(path.c_str(), name.c_str()) == 0 ? name : std::string();
}

void forget(NameChange& change) {
  REAL(unlink);
  if (!change.stash.empty()) real_unlink(change.stash.c_str());
}

void note_write(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  const FileKey key{st.st_dev, st.st_ino};
  if (!g_files.count(key)) g_files[key] = Unsynced{fd_path(fd), st.st_size};
}

void note_file_created(int fd, const std::string& path, bool existed, bool truncated) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (!existed || truncated) g_files[{st.st_dev, st.st_ino}] = Unsynced{path, 0};
  if (!existed) g_changes.push_back({NameChange::create, path, {}, {}});
}

void everything_synced() {
  g_files.clear();
  for (NameChange& change : g_changes) forget(change);
  g_changes.clear();
}

void synced(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  if (S_ISREG(st.st_mode)) {
    g_files.erase({st.st_dev, st.st_ino});
    return;
  }
  if (!S_ISDIR(st.st_mode)) return;
  const std::string folder = fd_path(fd);
  std::vector<NameChange> kept;
  for (NameChange& change : g_changes) {
    if (parent(change.path) == folder)
      forget(change);
    else
      kept.push_back(change);
  }
  g_changes = std::move(kept);
}

void renamed(const std::string& from, const std::string& to, const std::string& stash,
             bool replaced_folder) {
  for (auto& [key, file] : g_files) move_prefix(file.path, from, to);
  for (NameChange& change : g_changes) {
    move_prefix(change.path, from, to);
    move_prefix(change.from, from, to);
  }
  NameChange change{NameChange::rename, to, from, stash};
  change.replaced_folder = replaced_folder;
  g_changes.push_back(change);
}

void remove_all(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  REAL(unlink);
  REAL(rmdir);
  if (!S_ISDIR(st.st_mode)) {
    real_unlink(path.c_str());
    return;
  }
  if (DIR* dir = opendir(path.c_str())) {
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir))
      if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, ".."))
        names.push_back(path + "/" + entry->d_name);
    closedir(dir);
    for (const std::string& name : names) remove_all(name);
  }
  real_rmdir(path.c_str());
}

void roll_back() {
  for (const auto& [key, file] : g_files) {
    struct stat st;
    if (lstat(file.path.c_str(), &st) == 0 && st.st_dev == key.first && st.st_ino == key.second &&
        st.st_size > file.synced)
      truncate(file.path.c_str(), file.synced);
  }
  REAL(rename);
  REAL(mkdir);
  for (std::size_t i = g_changes.size(); i-- > 0;) {
    const NameChange change = g_changes[i];
    switch (change.kind) {
      case NameChange::create:
        remove_all(change.path);
        break;
      case NameChange::rename:
        if (real_rename(change.path.c_str(), change.from.c_str()) != 0) break;
        if (!change.stash.empty())
          real_rename(change.stash.c_str(), change.path.c_str());
        else if (change.replaced_folder)
          real_mkdir(change.path.c_str(), 0755);
        for (std::size_t j = 0; j < i; ++j) {
          move_prefix(g_changes[j].path, change.path, change.from);
          move_prefix(g_changes[j].from, change.path, change.from);
        }
        break;
      case NameChange::unlink:
        if (!change.stash.empty()) real_rename(change.stash.c_str(), change.path.c_str());
        break;
      case NameChange::rmdir:
        real_mkdir(change.path.c_str(), 0755);
        break;
    }
  }
}

// --- shared parts of the wrappers -----------------------------------------------------------

bool writes(int flags) {
  return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
}

// Opens through `open_it` and counts it when it is an open for writing below the scope.
template <typename Open>
int counted_open(int dirfd, const char* path, int flags, Open open_it) {
  Tracked tracked;
  if (!tracked || !writes(flags)) return open_it();
  const std::string full = absolute(dirfd, path);
  if (!in_scope(full)) return open_it();
  std::lock_guard<std::mutex> lock(g_mutex);
  count("open", full);
  struct stat st;
  const bool existed = lstat(full.c_str(), &st) == 0;
  const int fd = open_it();
  const int saved = errno;
  if (fd >= 0 && g_power) note_file_created(fd, full, existed, (flags & O_TRUNC) != 0);
  errno = saved;
  return fd;
}

// Runs `operation` on `fd`, counting it when `fd` is a file or folder below the scope;
// `after` records its effect in power-loss mode.
template <typename Operation, typename After>
auto counted_fd(const char* what, int fd, Operation operation, After after) {
  Tracked tracked;
  if (!tracked) return operation();
  struct stat st;
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return operation();
  const std::string path = fd_path(fd);
  if (!in_scope(path)) return operation();
  std::lock_guard<std::mutex> lock(g_mutex);
  count(what, path);
  auto result = operation();
  const int saved = errno;
  if (g_power) after();
  errno = saved;
  return result;
}

template <typename Operation>
auto counted_write(int fd, Operation operation) {
  Tracked tracked;
  if (!tracked) return operation();
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return operation();
  const std::string path = fd_path(fd);
  if (!in_scope(path)) return operation();
  std::lock_guard<std::mutex> lock(g_mutex);
  count("write", path);
  if (g_power) note_write(fd);
  return operation();
}

template <typename Operation>
int counted_rename(int from_dir, const char* from, int to_dir, const char* to, bool exchange,
                   Operation operation) {
  Tracked tracked;
  if (!tracked) return operation();
  const std::string a = absolute(from_dir, from);
  const std::string b = absolute(to_dir, to);
  if (!in_scope(a) && !in_scope(b)) return operation();
  std::lock_guard<std::mutex> lock(g_mutex);
  count("rename", a, b);
  if (!g_power || exchange) return operation();
  struct stat st;
  const bool replaced_folder = lstat(b.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  const std::string stash = keep(b);
  const int rc = operation();
  const int saved = errno;
  if (rc == 0) {
    renamed(a, b, stash, replaced_folder);
  } else if (!stash.empty()) {
    REAL(unlink);
    real_unlink(stash.c_str());
  }
  errno = saved;
  return rc;
}

template <typename Operation>
int counted_remove(int dirfd, const char* path, bool folder_hint, Operation operation) {
  Tracked tracked;
  if (!tracked) return operation();
  const std::string full = absolute(dirfd, path);
  if (!in_scope(full)) return operation();
  std::lock_guard<std::mutex> lock(g_mutex);
  struct stat st;
  const bool folder = lstat(full.c_str(), &st) == 0 ? S_ISDIR(st.st_mode) : folder_hint;
  count(folder ? "rmdir" : "unlink", full);
  if (!g_power) return operation();
  const std::string stash = folder ? std::string() : keep(full);
  const int rc = operation();
  const int saved = errno;
  if (rc == 0) {
    g_changes.push_back({folder ? NameChange::rmdir : NameChange::unlink, full, {}, stash});
  } else if (!stash.empty()) {
    REAL(unlink);
    real_unlink(stash.c_str());
  }
  errno = saved;
  return rc;
}

template <typename Operation>
int counted_create_name(const char* what, int dirfd, const char* path, Operation operation) {
  Tracked tracked;
  if (!tracked) return operation();
  const std::string full = absolute(dirfd, path);
  if (!in_scope(full)) return operation();
  std::lock_guard<std::mutex> lock(g_mutex);
  count(what, full);
  const int rc = operation();
  const int saved = errno;
  if (rc == 0 && g_power) g_changes.push_back({NameChange::create, full, {}, {}});
  errno = saved;
  return rc;
}

// Makes this process one of the setup's tools, counting in the shared sequence; false when
// tools do not count.
bool start_tool(pid_t setup) {
  const char* tools = getenv("GR_CRASH_TOOLS");
  const char* counter = getenv("GR_CRASH_TOOL_COUNTER");
  if (!tools || strcmp(tools, "1") != 0 || !counter) return false;
  REAL(open);
  const int fd = real_open(counter, O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  void* shared = mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (shared == MAP_FAILED) return false;
  g_tool_count = static_cast<long*>(shared);
  g_tool = true;
  g_setup = setup;
  if (const char* at = getenv("GR_CRASH_TOOL_AT")) g_tool_at = atol(at);
  if (const char* stop = getenv("GR_CRASH_STOP")) {
    if (strcmp(stop, "term") == 0) g_stop_signal = SIGTERM;
    if (strcmp(stop, "int") == 0) g_stop_signal = SIGINT;
  }
  return true;
}

void start() {
  const char* scope = getenv("GR_CRASH_SCOPE");
  if (!scope || scope[0] != '/') return;
  const char* pid = getenv("GR_CRASH_PID");
  if (pid && atol(pid) != getpid() && !start_tool(static_cast<pid_t>(atol(pid)))) return;
  g_pid = getpid();
  if (!pid) setenv("GR_CRASH_PID", std::to_string(g_pid).c_str(), 1);
  g_scope = normalize(scope);
  if (const char* at = getenv("GR_CRASH_AT"); at && !g_tool) g_crash_at = atol(at);
  if (const char* power = getenv("GR_CRASH_POWER"); power && !g_tool)
    g_power = strcmp(power, "1") == 0;
  if (const char* stash = getenv("GR_CRASH_STASH")) g_stash = stash;
  if (g_power && g_stash.empty()) g_power = false;
  if (const char* log = getenv("GR_CRASH_LOG")) {
    REAL(open);
    g_log = real_open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  g_active = true;
}

// Started by a static object rather than a constructor function, so that it runs after the
// globals above are initialized.
struct Start {
  Start() { start(); }
} g_start;

}  // namespace

// --- the wrapped calls ----------------------------------------------------------------------

// The mode that open() takes only with O_CREAT or O_TMPFILE, as `mode`.
#define MODE_ARGUMENT(flags)             \
  mode_t mode = 0;                       \
  if ((flags) & (O_CREAT | O_TMPFILE)) { \
    va_list args;                        \
    va_start(args, flags);               \
    mode = va_arg(args, mode_t);         \
    va_end(args);                        \
  }

extern "C" {

int open(const char* path, int flags, ...) {
  REAL(open);
  MODE_ARGUMENT(flags);
  return counted_open(AT_FDCWD, path, flags, [&] { return real_open(path, flags, mode); });
}

int open64(const char* path, int flags, ...) {
  REAL(open64);
  MODE_ARGUMENT(flags);
  return counted_open(AT_FDCWD, path, flags, [&] { return real_open64(path, flags, mode); });
}

int openat(int dirfd, const char* path, int flags, ...) {
  REAL(openat);
  MODE_ARGUMENT(flags);
  return counted_open(dirfd, path, flags, [&] { return real_openat(dirfd, path, flags, mode); });
}

int creat(const char* path, mode_t mode) {
  REAL(creat);
  return counted_open(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC,
                      [&] { return real_creat(path, mode); });
}

FILE* fopen(const char* path, const char* mode) {
  REAL(fopen);
  Tracked tracked;
  if (!tracked || !mode || (mode[0] == 'r' && !strchr(mode, '+'))) return real_fopen(path, mode);
  const std::string full = absolute(AT_FDCWD, path);
  if (!in_scope(full)) return real_fopen(path, mode);
  std::lock_guard<std::mutex> lock(g_mutex);
  count("open", full);
  struct stat st;
  const bool existed = lstat(full.c_str(), &st) == 0;
  FILE* file = real_fopen(path, mode);
  const int saved = errno;
  if (file && g_power) note_file_created(fileno(file), full, existed, mode[0] == 'w');
  errno = saved;
  return file;
}

FILE* fopen64(const char* path, const char* mode) {
  return fopen(path, mode);
}

ssize_t write(int fd, const void* data, size_t size) {
  REAL(write);
  return counted_write(fd, [&] { return real_write(fd, data, size); });
}

ssize_t writev(int fd, const struct iovec* parts, int n) {
  REAL(writev);
  return counted_write(fd, [&] { return real_writev(fd, parts, n); });
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  REAL(pwrite);
  return counted_write(fd, [&] { return real_pwrite(fd, data, size, offset); });
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
  REAL(pwrite64);
  return counted_write(fd, [&] { return real_pwrite64(fd, data, size, offset); });
}

ssize_t sendfile(int out, int in, off_t* offset, size_t size) {
  REAL(sendfile);
  return counted_write(out, [&] { return real_sendfile(out, in, offset, size); });
}

ssize_t copy_file_range(int in, off64_t* in_offset, int out, off64_t* out_offset, size_t size,
                        unsigned int flags) {
  REAL(copy_file_range);
  return counted_write(
      out, [&] { return real_copy_file_range(in, in_offset, out, out_offset, size, flags); });
}

int ftruncate(int fd, off_t size) {
  REAL(ftruncate);
  return counted_write(fd, [&] { return real_ftruncate(fd, size); });
}

int fsync(int fd) {
  REAL(fsync);
  return counted_fd(
      "fsync", fd, [&] { return real_fsync(fd); }, [&] { synced(fd); });
}

int fdatasync(int fd) {
  REAL(fdatasync);
  return counted_fd(
      "fdatasync", fd, [&] { return real_fdatasync(fd); }, [&] { synced(fd); });
}

int syncfs(int fd) {
  REAL(syncfs);
  return counted_fd(
      "syncfs", fd, [&] { return real_syncfs(fd); }, [] { everything_synced(); });
}

int rename(const char* from, const char* to) {
  REAL(rename);
  return counted_rename(AT_FDCWD, from, AT_FDCWD, to, false, [&] { return real_rename(from, to); });
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  REAL(renameat);
  return counted_rename(from_dir, from, to_dir, to, false,
                        [&] { return real_renameat(from_dir, from, to_dir, to); });
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  REAL(renameat2);
  return counted_rename(from_dir, from, to_dir, to, (flags & RENAME_EXCHANGE) != 0,
                        [&] { return real_renameat2(from_dir, from, to_dir, to, flags); });
}

int unlink(const char* path) {
  REAL(unlink);
  return counted_remove(AT_FDCWD, path, false, [&] { return real_unlink(path); });
}

int unlinkat(int dirfd, const char* path, int flags) {
  REAL(unlinkat);
  return counted_remove(dirfd, path, (flags & AT_REMOVEDIR) != 0,
                        [&] { return real_unlinkat(dirfd, path, flags); });
}

int rmdir(const char* path) {
  REAL(rmdir);
  return counted_remove(AT_FDCWD, path, true, [&] { return real_rmdir(path); });
}

int remove(const char* path) {
  REAL(remove);
  return counted_remove(AT_FDCWD, path, false, [&] { return real_remove(path); });
}

int mkdir(const char* path, mode_t mode) {
  REAL(mkdir);
  return counted_create_name("mkdir", AT_FDCWD, path, [&] { return real_mkdir(path, mode); });
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
  REAL(mkdirat);
  return counted_create_name("mkdir", dirfd, path, [&] { return real_mkdirat(dirfd, path, mode); });
}

int link(const char* from, const char* to) {
  REAL(link);
  return counted_create_name("link", AT_FDCWD, to, [&] { return real_link(from, to); });
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  REAL(linkat);
  return counted_create_name("link", to_dir, to,
                             [&] { return real_linkat(from_dir, from, to_dir, to, flags); });
}

int symlink(const char* target, const char* path) {
  REAL(symlink);
  return counted_create_name("symlink", AT_FDCWD, path, [&] { return real_symlink(target, path); });
}

}  // extern "C"
