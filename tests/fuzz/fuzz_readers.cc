// Every typed reader of a document the program reads. The first byte picks the document, the
// rest is written as that document into a folder laid out the way the program finds it, and
// the program's own reader runs on it: the result or one of our failures. Nothing else may
// escape, and no reader may start anything (the fixtures hold no engine and no tools).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/failures.h"
#include "core/acquire/acquisition.h"
#include "core/child_environment.h"
#include "core/documents.h"
#include "core/install/conversion.h"
#include "core/install/release.h"
#include "core/install/sources.h"
#include "core/kit/bundled_kit.h"
#include "core/launch/launch.h"
#include "core/launch/launcher_profile.h"
#include "core/verify.h"
#include "fuzz_folder.h"

namespace {

namespace fs = gr::fs;

using Document = void (*)(const fs::path& folder, const std::uint8_t* data, std::size_t size);

void write_text(const fs::path& file, const std::string& text) {
  gr::fuzz::write_file(file, text.data(), text.size());
}

const gr::Json& sources() {
  static const gr::Json value = gr::Json::parse(R"({"disc": {"sha256": "00"}, "files": []})");
  return value;
}

gr::Environment plain_environment(const fs::path& folder) {
  return {{"HOME", folder.string()}, {"LOCALAPPDATA", (folder / "local").string()}};
}

// An installation whose current release lists an engine that is not there, so that playing it
// always stops at the verification.
void installation(const fs::path& root, const std::string& current, const std::string& payload) {
  gr::fuzz::reset(root / "releases" / "r1");
  write_text(root / "current.json", current);
  write_text(root / "releases" / "r1" / "payload.json", payload);
  write_text(root / "launcher.exe", "launcher");
}

void play_and_verify(const fs::path& root) {
  const gr::CancelFlag cancel;
  try {
    (void)gr::launch(root, plain_environment(root));
  } catch (const gr::Failure&) {
  }
  try {
    const gr::Json current = gr::read_object(root / "current.json");
    gr::verify_release(root, current, sources(), cancel, root / "launcher.exe");
  } catch (const gr::Failure&) {
  }
}

const char* const kCurrent = R"({"release": "releases/r1", "disc": "disc.iso", "identity": {}})";
const char* const kPayload =
    R"({"source_identity": {"disc": {"sha256": "00"}, "files": []}, "files": [{"path":)"
    R"( "engine/zodazurur.exe", "bytes": 1, "sha256": ")"
    "0000000000000000000000000000000000000000000000000000000000000000"
    R"("}]})";

// An online kit with a stand-in package manager on the search path, whose acquisition is
// stopped at its first status after the receipt check: nothing is ever installed.
void acquisition(const fs::path& folder, const std::string& spec, const std::string* receipt) {
  gr::fuzz::reset(folder / "kit");
  gr::fuzz::reset(folder / "build");
  write_text(folder / "kit" / "kit.json", "{}");
  write_text(folder / "kit" / "dependencies.json", spec);
  if (receipt) {
    const fs::path dependencies =
        folder / "build" / "dependencies" / gr::sha(folder / "kit" / "kit.json").substr(0, 12);
    gr::fuzz::reset(dependencies);
    write_text(dependencies / "ready.json", *receipt);
  }
  const gr::CancelFlag cancel;
  const gr::StatusSink stop = [](const std::string& text) {
    if (text != "Checking Downloaded Dependencies") throw gr::Cancelled();
  };
  try {
    (void)gr::acquire(folder / "kit", folder / "build", cancel, stop);
  } catch (const gr::Failure&) {
  } catch (const gr::Cancelled&) {
  }
}

const char* const kSpec =
    R"({"schema": 1, "winget": {"python": {"id": "Python.Python.3.11", "version": "3.11.9"},)"
    R"( "blender": {"id": "BlenderFoundation.Blender", "version": "4.2.3"},)"
    R"( "ffmpeg": {"id": "Gyan.FFmpeg", "version": "7.1"}}})";

std::string bytes_of(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

const Document kDocuments[] = {
    // kit.json: kit validation.
    [](const fs::path& folder, const std::uint8_t* data, std::size_t size) {
      gr::fuzz::validate_kit(folder, data, size);
    },
    // bundled-kit.json: read before anything is unpacked or written.
    [](const fs::path& folder, const std::uint8_t* data, std::size_t size) {
      gr::fuzz::reset(folder / "cache");
      write_text(folder / "bundled-kit.zip", "not an archive");
      gr::fuzz::write_file(folder / "bundled-kit.json", data, size);
      const gr::CancelFlag cancel;
      try {
        (void)gr::bundled_kit::extract(folder / "bundled-kit.zip", folder / "bundled-kit.json",
                                       folder / "cache", cancel, gr::ignore_status());
      } catch (const gr::Failure&) {
      }
    },
    // setup-state.json: the work folder's state and every step record in it.
    [](const fs::path& folder, const std::uint8_t* data, std::size_t size) {
      gr::fuzz::write_file(folder / "setup-state.json", data, size);
      write_text(folder / "output.txt", "out\n");
      const gr::CancelFlag cancel;
      try {
        const gr::Json state = gr::load_state(folder, gr::Json::object());
        for (const auto& step : state.at("steps").items())
          (void)gr::still_valid(state, step.key(), folder, cancel);
      } catch (const gr::Failure&) {
      }
    },
    // current.json: playing the installation and verifying its release.
    [](const fs::path& folder, const std::uint8_t* data, std::size_t size) {
      installation(folder, bytes_of(data, size), kPayload);
      play_and_verify(folder);
    },
    // installation.json: the marker of an installation folder chosen again.
    [](const fs::path& folder, const std::uint8_t* data, std::size_t size) {
      gr::fuzz::reset(folder / "installation");
      gr::fuzz::write_file(folder / "installation" / "installation.json", data, size);
      try {
        (void)gr::destination(folder / "installation", {});
      } catch (const gr::Failure&) {
      }
    },
    // payload.json: a release's receipt, read to play and to verify.
    [](const fs::path& folder, const std::uint8_t* data, std::size_t size) {
      installation(folder, kCurrent, bytes_of(data, size));
      play_and_verify(folder);
    },
    // machine-graphics.json: the workstation's graphics preference.
    [](const fs::path& folder, const std::uint8_t* data, std::size_t size) {
      gr::fuzz::reset(folder / "local" / "Gloamreach");
      gr::fuzz::write_file(folder / "local" / "Gloamreach" / "machine-graphics.json", data, size);
      gr::Environment env = plain_environment(folder);
      try {
        gr::graphics_environment(env);
      } catch (const gr::Failure&) {
      }
    },
    // dependencies.json: an online kit's tools, up to the first installation.
    [](const fs::path& folder, const std::uint8_t* data, std::size_t size) {
      acquisition(folder, bytes_of(data, size), nullptr);
    },
    // ready.json: the receipt of an acquisition, checked for reuse.
    [](const fs::path& folder, const std::uint8_t* data, std::size_t size) {
      const std::string receipt = bytes_of(data, size);
      acquisition(folder, kSpec, &receipt);
    },
};

constexpr std::size_t kCount = sizeof(kDocuments) / sizeof(kDocuments[0]);

// A package manager that is found on the search path but never run.
void stand_in_package_manager() {
  static const bool done = [] {
    const fs::path bin = gr::fuzz::scratch() / "bin";
    gr::fuzz::reset(bin);
    write_text(bin / "winget", "#!/bin/sh\nexit 1\n");
    fs::permissions(bin / "winget", fs::perms::owner_all);
    setenv("PATH", bin.c_str(), 1);
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  stand_in_package_manager();
  const std::size_t which = data[0] % kCount;
  const fs::path folder = gr::fuzz::scratch() / ("document " + std::to_string(which));
  gr::fuzz::reset(folder);
  kDocuments[which](folder, data + 1, size - 1);
  return 0;
}
