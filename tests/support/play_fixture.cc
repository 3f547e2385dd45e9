#include "support/play_fixture.h"

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "platform/sha256.h"
#include "support/temp_dir.h"

namespace gr::test {

namespace fs = std::filesystem;

namespace {

// Arguments and environment are separated by NUL bytes, since either may contain spaces or line
// feeds. All records are written before the hold begins, so a test that sees the .started file can
// read them while the engine still runs. The hold gives up after 2400 sleeps of 0.05 s, about 120
// s, so a forgotten release cannot hang the process for good.
constexpr const char* ENGINE_SCRIPT = R"(#!/bin/sh
rec="$FAKE_ENGINE_RECORD"
printf '%s\0' "$0" > "$rec.args"
for a in "$@"; do printf '%s\0' "$a" >> "$rec.args"; done
pwd -P > "$rec.cwd"
env -0 > "$rec.env"
if [ -n "$FAKE_ENGINE_READ" ]; then IFS= read -r line; printf '%s' "$line" > "$rec.stdin"; fi
printf 'out %s\n' "$FAKE_ENGINE_SAY"
printf 'err %s\n' "$FAKE_ENGINE_SAY" >&2
if [ -n "$FAKE_ENGINE_HOLD" ]; then
  : > "$FAKE_ENGINE_HOLD.started"
  i=0
  while [ ! -e "$FAKE_ENGINE_HOLD.release" ] && [ $i -lt 2400 ]; do sleep 0.05; i=$((i+1)); done
fi
exit "${FAKE_ENGINE_EXIT:-0}"
)";

std::string sha256_hex(const std::string& bytes) {
  platform::Sha256 digest;
  digest.update(bytes.data(), bytes.size());
  return digest.hex_digest();
}

// Each NUL ends a part, so "a\0\0b\0" gives "a", an empty part and "b". Empty arguments are kept,
// while the final NUL adds no extra part.
std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

PlayFixture::PlayFixture(const fs::path& base_folder) : base(base_folder) {
  root = base / "Gloamreach Install";
  const std::string release_id = "a1b2c3d4e5f6-0f9e8d7c";
  release = root / "releases" / release_id;
  disc = base / "Twilight Princess.iso";
  engine = release / "engine" / "zodazurur.exe";
  record = base / "record";
  local_data = base / "local data";

  write_file(disc, "GZ2E01 disc image");
  write_file(engine, ENGINE_SCRIPT);
  // The file is started as a program, so it needs the execute bit, which write_file does not set.
  fs::permissions(engine, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  const std::string readme = "mods go here\n";
  write_file(release / "mods" / "readme.txt", readme);
  fs::create_directories(release / "scenery");

  nlohmann::ordered_json receipt;
  receipt["files"] = nlohmann::ordered_json::array();
  receipt["files"].push_back(
      {{"path", "mods/readme.txt"}, {"bytes", readme.size()}, {"sha256", sha256_hex(readme)}});
  // Going through std::string counts the script's characters without the literal's terminating
  // NUL, which matches the bytes written to disk.
  receipt["files"].push_back({{"path", "engine/zodazurur.exe"},
                              {"bytes", std::string(ENGINE_SCRIPT).size()},
                              {"sha256", sha256_hex(ENGINE_SCRIPT)}});
  receipt["source_identity"] = nlohmann::ordered_json::object();
  write_file(release / "payload.json", receipt.dump(2) + "\n");

  nlohmann::ordered_json current;
  current["schema"] = 1;
  current["release"] = "releases/" + release_id;
  current["previous"] = nullptr;
  current["disc"] = disc.string();
  current["version"] = "1.0";
  current["identity"] = nlohmann::ordered_json::object();
  write_file(root / "current.json", current.dump(2) + "\n");
}

std::map<std::string, std::string> PlayFixture::environment() const {
  const char* path = std::getenv("PATH");
  // FAKE_ENGINE_HOLD, FAKE_ENGINE_READ, FAKE_ENGINE_SAY and FAKE_ENGINE_EXIT are left out; a test
  // adds those it needs to the returned map.
  return {{"PATH", path ? path : "/usr/bin:/bin"},
          {"FAKE_ENGINE_RECORD", record.string()},
          {"LOCALAPPDATA", local_data.string()}};
}

void PlayFixture::write_graphics_preference(const std::string& json) const {
  write_file(local_data / "Gloamreach" / "machine-graphics.json", json);
}

std::vector<std::string> PlayFixture::recorded_arguments() const {
  return split_nul(read_file(record.string() + ".args"));
}

std::map<std::string, std::string> PlayFixture::recorded_environment() const {
  std::map<std::string, std::string> env;
  for (const std::string& entry : split_nul(read_file(record.string() + ".env"))) {
    // Splits at the first equals sign only, so "A=b=c" gives the name A and the value "b=c".
    std::size_t equals = entry.find('=');
    if (equals != std::string::npos) env[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  return env;
}

std::string PlayFixture::recorded_folder() const {
  std::string folder = read_file(record.string() + ".cwd");
  // pwd ends its output with one line feed that is not part of the folder's name.
  if (!folder.empty() && folder.back() == '\n') folder.pop_back();
  return folder;
}

std::vector<fs::path> PlayFixture::log_folders() const {
  std::vector<fs::path> folders;
  // No logs folder simply means no launch has logged yet; iterating over it would throw.
  if (!fs::exists(root / "logs")) return folders;
  for (const auto& entry : fs::directory_iterator(root / "logs")) folders.push_back(entry.path());
  return folders;
}

void wait_for_engine_file(const fs::path& file) {
  // Generous: only a broken engine script would take this long.
  for (int i = 0; i < 1200; ++i) {
    // 1200 checks 50 ms apart give about 60 s, half of the script's own hold limit.
    if (fs::exists(file)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("timed out waiting for " + file.string());
}

}  // namespace gr::test
