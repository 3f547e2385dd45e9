#include "platform/folder_hold.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "base/failures.h"
#include "platform/system_error.h"

namespace gr::platform {

// The hold is an open handle to the folder with delete access that shares no delete access:
// as long as it is open, nobody else can open the folder for deletion or renaming, while
// listing it and working with the files inside stay possible. The holder renames and deletes
// the folder through this handle.
std::unique_ptr<FolderHold> FolderHold::take(const fs::path& folder) {
  HANDLE handle = CreateFileW(folder.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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
  if (!SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), FileRenameInfo, info,
                                  static_cast<DWORD>(buffer.size())))
    throw_last_platform("Cannot rename folder", path_);
  path_ = target;
}

void FolderHold::remove() {
  std::error_code error;
  for (fs::directory_iterator entry(path_, error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code removed;
    fs::remove_all(entry->path(), removed);
    if (removed && !error) error = removed;
  }
  if (!error) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), FileDispositionInfo,
                                    &disposition, sizeof disposition))
      error = last_error();
  }
  release();  // the folder goes when its last handle closes
  if (error) throw_platform("Cannot remove folder", path_, error);
}

}  // namespace gr::platform
