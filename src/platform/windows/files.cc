#include "platform/files.h"

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/failures.h"
#include "platform/system_error.h"

namespace gr::platform {

namespace {

// Opens `path` for reading its attributes only. `flags` adds FILE_FLAG_OPEN_REPARSE_POINT
// where the link itself, not its target, is asked about. Folders need backup semantics.
HANDLE open_attributes(const fs::path& path, DWORD flags) {
  return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// The reparse tag of a reparse point, or 0 when it cannot be read.
DWORD reparse_tag(const fs::path& path) {
  HANDLE handle = open_attributes(path, FILE_FLAG_OPEN_REPARSE_POINT);
  if (handle != INVALID_HANDLE_VALUE) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    BOOL ok = ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info);
    ::CloseHandle(handle);
    if (ok) return info.ReparseTag;
  }
  // The directory listing carries the tag too, for systems that refuse the query above.
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileW(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return 0;
  ::FindClose(find);
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
}

// FILETIME counts 100 ns steps since 1601-01-01; stamps count nanoseconds since 1970-01-01.
std::int64_t unix_ns(const FILETIME& time) {
  constexpr std::int64_t kEpochDifference = 116444736000000000;  // 1601 to 1970 in 100 ns
  std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (ticks - kEpochDifference) * 100;
}

HANDLE as_handle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

constexpr std::intptr_t kNoHandle = -1;  // INVALID_HANDLE_VALUE

[[noreturn]] void fail(const char* what, const fs::path& path) {
  std::error_code code = last_error();  // before anything else can overwrite it
  throw_platform(what, path, code);
}

}  // namespace

bool is_link(const fs::path& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  DWORD tag = reparse_tag(path);
  return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

LevelKind level_kind(const fs::path& path) {
  if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
    return is_missing_error(last_error()) ? LevelKind::absent : LevelKind::unreadable;
  return is_link(path) ? LevelKind::link : LevelKind::plain;
}

bool only_links_redirect() {
  return false;
}

FileStamp stamp(const fs::path& path) {
  HANDLE handle = open_attributes(path, 0);
  if (handle == INVALID_HANDLE_VALUE) fail("Cannot read file", path);
  BY_HANDLE_FILE_INFORMATION info;
  BOOL ok = ::GetFileInformationByHandle(handle, &info);
  std::error_code code = last_error();
  ::CloseHandle(handle);
  if (!ok) throw_platform("Cannot read file", path, code);
  FileStamp s;
  s.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  s.mtime_ns = unix_ns(info.ftLastWriteTime);
  s.ctime_ns = unix_ns(info.ftCreationTime);
  s.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return s;
}

const char* line_end() {
  return "\r\n";
}

bool case_insensitive_paths() {
  return true;
}

void sync_folder(const fs::path&) {
  // NTFS makes a completed rename durable through its journal; folders cannot be flushed.
}

void sync_tree(const fs::path&, const std::vector<fs::path>& files) {
  // Without administrator rights a whole volume cannot be flushed, so each file's cached data
  // is written out through a handle of its own; NTFS keeps the folders through its journal.
  for (const fs::path& file : files) {
    HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) fail("Cannot sync file", file);
    const BOOL ok = ::FlushFileBuffers(handle);
    const std::error_code code = last_error();
    ::CloseHandle(handle);
    if (!ok) throw_platform("Cannot sync file", file, code);
  }
}

namespace {

bool remove_entries(const fs::path& folder, std::uintmax_t& count, std::error_code& ec);

// Removes `path`, listed with `attributes` and reparse `tag`, and for a folder what is in it
// first. A reparse point that names another entry (a link, a junction) is removed without
// being entered; other reparse points (cloud placeholders) are entries like any other.
bool remove_entry(const fs::path& path, DWORD attributes, DWORD tag, std::uintmax_t& count,
                  std::error_code& ec) {
  const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag);
  if (folder && !link && !remove_entries(path, count, ec)) return false;
  if (!(folder ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str()))) {
    ec = last_error();
    return false;
  }
  ++count;
  return true;
}

// Removes every entry of `folder`, listed once before the first removal.
bool remove_entries(const fs::path& folder, std::uintmax_t& count, std::error_code& ec) {
  struct Entry {
    std::wstring name;
    DWORD attributes;
    DWORD tag;
  };
  std::vector<Entry> entries;
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return true;  // not even "." (a drive's root)
    ec = last_error();
    return false;
  }
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const bool reparse = data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    entries.push_back({std::wstring(name), data.dwFileAttributes, reparse ? data.dwReserved0 : 0});
  } while (::FindNextFileW(find, &data));
  const std::error_code ended = last_error();
  ::FindClose(find);
  if (ended.value() != ERROR_NO_MORE_FILES) {
    ec = ended;
    return false;
  }
  for (const Entry& entry : entries)
    if (!remove_entry(folder / entry.name, entry.attributes, entry.tag, count, ec)) return false;
  return true;
}

}  // namespace

std::uintmax_t remove_tree(const fs::path& path, std::error_code& ec) {
  ec.clear();
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const std::error_code error = last_error();
    if (is_missing_error(error)) return 0;
    ec = error;
    return static_cast<std::uintmax_t>(-1);
  }
  const DWORD tag = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? reparse_tag(path) : 0;
  std::uintmax_t count = 0;
  if (!remove_entry(path, attributes, tag, count, ec)) return static_cast<std::uintmax_t>(-1);
  return count;
}

File::~File() {
  if (handle_ != kNoHandle) ::CloseHandle(as_handle(handle_));
}

File::File(File&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_) {
  other.handle_ = kNoHandle;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) ::CloseHandle(as_handle(handle_));
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = kNoHandle;
  }
  return *this;
}

namespace {

// Handles are not inheritable (no SECURITY_ATTRIBUTES), so children never hold our files.
// Sharing deletion lets a document be replaced by rename while someone reads it.
std::intptr_t open_handle(const fs::path& path, DWORD access, DWORD share, DWORD disposition,
                          const char* what) {
  HANDLE handle = ::CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) fail(what, path);
  return reinterpret_cast<std::intptr_t>(handle);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kShareForWriting = FILE_SHARE_READ | FILE_SHARE_DELETE;
constexpr DWORD kMaxChunk = 1u << 30;

}  // namespace

File::File(fs::path path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}

File File::open_read(const fs::path& path) {
  return File(path, open_handle(path, GENERIC_READ, kShareAll, OPEN_EXISTING, "Cannot read file"));
}

File File::create_exclusive(const fs::path& path) {
  return File(path,
              open_handle(path, GENERIC_WRITE, kShareForWriting, CREATE_NEW, "Cannot create file"));
}

File File::create_truncate(const fs::path& path) {
  return File(
      path, open_handle(path, GENERIC_WRITE, kShareForWriting, CREATE_ALWAYS, "Cannot write file"));
}

File File::open_sole_writer(const fs::path& path) {
  // Not sharing write access makes a second writer's open fail, before it could empty the file.
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, kShareForWriting, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_SHARING_VIOLATION) return File();
    fail("Cannot write file", path);
  }
  File file(path, reinterpret_cast<std::intptr_t>(handle));
  if (!::SetEndOfFile(handle)) fail("Cannot write file", path);
  return file;
}

std::size_t File::read(void* buffer, std::size_t size) {
  DWORD chunk = size > kMaxChunk ? kMaxChunk : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!::ReadFile(as_handle(handle_), buffer, chunk, &got, nullptr)) {
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;  // the writer of a pipe is gone
    fail("Cannot read file", path_);
  }
  return got;
}

void File::write(const void* data, std::size_t size) {
  auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    DWORD chunk = size > kMaxChunk ? kMaxChunk : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(as_handle(handle_), bytes, chunk, &written, nullptr))
      fail("Cannot write file", path_);
    bytes += written;
    size -= written;
  }
}

void File::seek(std::uint64_t offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(as_handle(handle_), distance, nullptr, FILE_BEGIN))
    fail("Cannot write file", path_);
}

void File::sync() {
  if (!::FlushFileBuffers(as_handle(handle_))) fail("Cannot sync file", path_);
}

void File::close() {
  if (handle_ == kNoHandle) return;
  HANDLE handle = as_handle(handle_);
  handle_ = kNoHandle;
  if (!::CloseHandle(handle)) fail("Cannot close file", path_);
}

bool File::is_open() const {
  return handle_ != kNoHandle;
}

// Windows opens files by their full path here, and `safe` tests each level of it: the system
// call that opens a name relative to an open folder (NtCreateFile with a root handle) is not
// used yet, so no FolderReader is ever opened.
struct FolderReader::State {};

FolderReader::FolderReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
FolderReader::~FolderReader() = default;
FolderReader::FolderReader(FolderReader&&) noexcept = default;
FolderReader& FolderReader::operator=(FolderReader&&) noexcept = default;

std::optional<FolderReader> FolderReader::open(const fs::path&) {
  return std::nullopt;
}

std::optional<FolderReader::Opened> FolderReader::open_file(std::string_view) {
  return std::nullopt;
}

}  // namespace gr::platform
