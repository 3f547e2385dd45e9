#include "platform/folder_hold.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "base/failures.h"
#include "platform/files.h"
#include "platform/system_error.h"

namespace gr::platform {

// The hold is an open handle to the folder with write access that shares no write access:
// a second hold asks for write access too, so while this one is open nobody else can take it.
// The hold itself has no delete access and shares read and delete access, because opening a
// folder to list it must work while it is held (Wine's listing shares no delete access), and the
// holder renames and deletes the folder through a second handle that it opens beside the hold.
namespace {

constexpr DWORD kHoldAccess = FILE_WRITE_DATA | FILE_READ_ATTRIBUTES;
constexpr DWORD kHoldSharing = FILE_SHARE_READ | FILE_SHARE_DELETE;
constexpr DWORD kFolderFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

// A handle with delete access to the held folder, closed when it goes out of scope.
class DeleteHandle {
 public:
  explicit DeleteHandle(const fs::path& folder)
      : handle_(CreateFileW(folder.c_str(), DELETE | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, kFolderFlags, nullptr)) {}
  ~DeleteHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  DeleteHandle(const DeleteHandle&) = delete;
  DeleteHandle& operator=(const DeleteHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<FolderHold> FolderHold::take(const fs::path& folder) {
  HANDLE handle = CreateFileW(folder.c_str(), kHoldAccess, kHoldSharing, nullptr, OPEN_EXISTING,
                              kFolderFlags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_FILE_NOT_FOUND ||
        error == ERROR_PATH_NOT_FOUND || error == ERROR_ACCESS_DENIED)
      return nullptr;
    throw_last_platform("Cannot open folder", folder);
  }
  std::unique_ptr<FolderHold> hold(new FolderHold(folder, reinterpret_cast<std::intptr_t>(handle)));
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information))
    throw_last_platform("Cannot hold folder", folder);
  if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return nullptr;
  return hold;
}

FolderHold::~FolderHold() {
  release();
}

void FolderHold::release() noexcept {
  if (handle_ == -1) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

void FolderHold::rename(const fs::path& target) {
  const std::wstring name = fs::absolute(target).wstring();
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, name.c_str(), name.size() * sizeof(wchar_t));
  const DeleteHandle folder(path_);
  if (folder.get() == INVALID_HANDLE_VALUE ||
      !SetFileInformationByHandle(folder.get(), FileRenameInfo, info,
                                  static_cast<DWORD>(buffer.size())))
    throw_last_platform("Cannot rename folder", path_);
  path_ = target;
}

void FolderHold::remove() {
  std::error_code error;
  for (fs::directory_iterator entry(path_, error), end; !error && entry != end;
       entry.increment(error))
    if (remove_tree(entry->path(), error) == static_cast<std::uintmax_t>(-1)) break;
  if (!error) {
    const DeleteHandle folder(path_);
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (folder.get() == INVALID_HANDLE_VALUE ||
        !SetFileInformationByHandle(folder.get(), FileDispositionInfo, &disposition,
                                    sizeof disposition))
      error = last_error();
  }
  release();  // the folder goes when its last handle closes
  if (error) throw_platform("Cannot remove folder", path_, error);
}

}  // namespace gr::platform
