// Releases of an installation: the generated payload published as a folder that never
// changes, current.json pointing at the newest one, and the launcher that plays it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/cancel.h"
#include "core/json.h"
#include "core/package_paths.h"
#include "core/status.h"

namespace gr {

namespace fs = std::filesystem;

// The files in an installation's folder that start its game: the batch file (every system)
// and the script for POSIX shells.
inline constexpr const char* PLAY_FILE = "Play Gloamreach.cmd";
inline constexpr const char* PLAY_SCRIPT = "play-gloamreach.sh";

// What the conversion run hands over after its step loop.
struct Publication {
  fs::path target;           // the installation folder
  fs::path work;             // the work folder
  std::string work_key;      // the work folder's name, which begins every release id
  Json identity;             // the run's SourceIdentity; its `sources` must match the payload
  Json manifest;             // the kit's manifest (payload, version)
  fs::path disc;             // the disc image as checked
  fs::path dsr;              // the game folder as checked
  fs::path launcher_source;  // the program copied as the launcher
};

// Verifies the generated payload and the game files once more, copies the payload into a new
// release, verifies it, makes it current and marks the installation ready. Reports
// "Verifying Source Files", "Installing Gloamreach" and "Installation Complete". Returns the
// installation folder.
fs::path publish(const Publication& publication, const CancelFlag& cancel,
                 const StatusSink& status);

// The receipt of the release that an installation's current.json names, read on a thread of
// its own while the caller does other work under the installation's lock (the game files'
// hashes): a long file list is parsed while another core hashes. Nothing is verified here.
// What it read, or how the read failed, is used by `verify_release` for that same release
// only; the object stops the read and waits for it when destroyed. Without current.json, or
// when no thread can be started, it reads nothing and `verify_release` reads the receipt
// itself.
class ReceiptReadAhead {
 public:
  explicit ReceiptReadAhead(const fs::path& target);
  ~ReceiptReadAhead();
  ReceiptReadAhead(const ReceiptReadAhead&) = delete;
  ReceiptReadAhead& operator=(const ReceiptReadAhead&) = delete;

  struct Read;

  // Waits for the read; its outcome when it is the receipt of `release`, else nothing. Once.
  std::unique_ptr<Read> take(const fs::path& release);

 private:
  std::unique_ptr<Read> read_;
  std::thread thread_;
};

// Checks that the release named by `current` (the installation's current.json) still holds
// exactly its payload for these `sources`, then refreshes the launcher. Throws
// ValidationError or PlatformError when it does not verify. With `ahead`, the receipt it read
// stands in for reading it again.
void verify_release(const fs::path& target, const Json& current, const Json& sources,
                    const CancelFlag& cancel, const fs::path& launcher_source,
                    ReceiptReadAhead* ahead = nullptr);

// Copies `executable` into the installation as launchers/<12 digits>/Gloamreach.exe when that
// copy is missing or different, and writes "Play Gloamreach.cmd" pointing at it.
void install_launcher(const fs::path& target, const fs::path& executable);
// The same for the running executable.
void install_launcher(const fs::path& target);

// The bytes that install_launcher would write into `target` for `executable`: its size when
// its copy there is missing or of another size, else 0. PlatformError.
std::uint64_t launcher_bytes(const fs::path& target, const fs::path& executable);

// The package paths of every regular file below `root`, with "/" separators.
std::vector<std::string> regular_files(const fs::path& root);

// Creates `destination` and copies the listed files of `source` into it, then payload.json.
void copy_payload(const fs::path& source, const fs::path& destination,
                  const std::vector<FileRecord>& files, const CancelFlag& cancel);

}  // namespace gr
