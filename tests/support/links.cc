/*
 * Makes folder links for tests and tells by the result whether the system allowed it. On Windows
 * both functions call the system directly and then check that the new path is a reparse point;
 * elsewhere both make a symbolic link.
 */
#include "support/links.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <string>
#include <vector>
#endif

namespace gr::test {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {
bool is_reparse_point(const fs::path& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first comparison a missing path
  // would pass as a reparse point.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}
}  // namespace

bool make_directory_link(const fs::path& target, const fs::path& link) {
  // The C++ library of mingw-w64 cannot create links; the system call can, given the right.
  // Some systems report success without creating anything, so look at the result.
  if (!::CreateSymbolicLinkW(
          link.c_str(), target.c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    return false;
  return is_reparse_point(link);
}

bool make_junction(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  // Also false when the folder already exists, so the removal at the end only concerns a folder
  // made here.
  if (!fs::create_directory(link, ec)) return false;
  // The mount-point reparse buffer: substitute name "\??\<absolute target>", then the print
  // name, both NUL-terminated.
  std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
  std::wstring print = fs::absolute(target).wstring();
  // For the target C:\t the substitute name has 8 characters and the print name 4, so the names
  // take (8 + 1 + 4 + 1) * 2 = 28 bytes.
  const std::size_t names_bytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  struct Header {
    DWORD tag;
    WORD data_length;
    WORD reserved;
    WORD substitute_offset;
    WORD substitute_length;
    WORD print_offset;
    WORD print_length;
  };
  std::vector<char> buffer(sizeof(Header) + names_bytes);
  Header header{};
  header.tag = IO_REPARSE_TAG_MOUNT_POINT;
  // Counts what follows `reserved`: four 2-byte fields and the names, 8 + 28 = 36 in the example.
  header.data_length = static_cast<WORD>(8 + names_bytes);
  header.substitute_offset = 0;
  header.substitute_length = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  // Offsets count the terminating NUL, lengths do not: here 18, while substitute_length is 16.
  header.print_offset = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));
  header.print_length = static_cast<WORD>(print.size() * sizeof(wchar_t));
  std::memcpy(buffer.data(), &header, sizeof header);
  char* names = buffer.data() + sizeof header;
  std::memcpy(names, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(names + header.print_offset, print.c_str(), (print.size() + 1) * sizeof(wchar_t));

  // Backup semantics are needed to open a folder at all, and the reparse flag opens the link
  // itself and not its target.
  HANDLE handle = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  bool made = false;
  if (handle != INVALID_HANDLE_VALUE) {
    DWORD returned = 0;
    made = ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                             static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    ::CloseHandle(handle);
  }
  if (made && is_reparse_point(link)) return true;
  // Leaves no plain empty folder behind that a test could take for a link.
  fs::remove(link, ec);
  return false;
}

#else

bool make_directory_link(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  fs::create_directory_symlink(target, link, ec);
  // An existing `link` or a refusal by the system gives false, not an exception.
  return !ec;
}

bool make_junction(const fs::path& target, const fs::path& link) {
  // Junctions exist only on Windows; a symbolic link stands in for one here.
  return make_directory_link(target, link);
}

#endif

}  // namespace gr::test
