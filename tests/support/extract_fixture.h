// The embedded kit's archive and its record as the extraction tests write them, and the
// fixture that extracts it into a kit cache of its own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/failures.h"
#include "base/text.h"
#include "core/documents.h"
#include "core/kit/bundled_kit.h"
#include "core/verify.h"
#include "platform/sha256.h"
#include "support/raw_zip.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace gr::test {

namespace fs = std::filesystem;

inline const std::string kPreparing = "Preparing Setup Files";
inline const std::string kVerified = "Setup Files Verified";
inline const std::string kBusy = "Another setup or game session is using this folder";

inline std::string digest(const std::string& bytes) {
  platform::Sha256 sha256;
  sha256.update(bytes.data(), bytes.size());
  return sha256.hex_digest();
}

// The kit.json that lists `files` (by their UTF-8 names) and passes validation.
inline std::string manifest_for(const std::vector<ZipEntry>& files) {
  Json rows = Json::array();
  for (const ZipEntry& file : files)
    rows.push_back(
        {{"path", file.name}, {"bytes", file.content.size()}, {"sha256", digest(file.content)}});
  Json manifest = {{"schema", 1},
                   {"platform", "windows-x64"},
                   {"mode", "source-reconstruction"},
                   {"complete_pipeline", true},
                   {"files", rows},
                   {"source_files", Json::array()},
                   {"steps", Json::array()},
                   {"payload", "payload"},
                   {"version", "1.0"}};
  return document_text(manifest);
}

inline std::vector<ZipEntry> standard_files() {
  return {{"engine/zodazurur.exe", "MZ engine bytes", 0100755},
          {"tools/convert.py", "print('convert')\n", 0100644},
          {"data/caf\xC3\xA9 \xF0\x9F\x98\x80.txt", "named with non-ASCII letters"}};
}

// kit.json first, then the files, as the kit maker's tool writes them.
inline std::vector<ZipEntry> kit_entries(const std::vector<ZipEntry>& files) {
  std::vector<ZipEntry> entries{{"kit.json", manifest_for(files)}};
  entries.insert(entries.end(), files.begin(), files.end());
  return entries;
}

inline std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(utf8_text(entry.path().filename()));
  return names;
}

class Extract : public ::testing::Test {
 protected:
  // Writes the archive and its record. The identity is the digest of the kit.json entry and
  // max_path the longest entry name, unless given.
  void package(const std::vector<ZipEntry>& entries, std::optional<std::uint64_t> max_path = {},
               std::optional<std::string> identity = {}) {
    fs::create_directories(archive_.parent_path());
    write_zip(archive_, entries);
    record(entries, max_path, identity);
  }

  // The same for an archive written byte by byte; its names are UTF-8 and kit.json is stored.
  void package(const std::vector<RawZipEntry>& entries) {
    fs::create_directories(archive_.parent_path());
    write_file(archive_, raw_zip(entries));
    identity_ = digest("no kit.json in this archive");
    record(entries, {}, {});
  }

  template <typename Entries>
  void record(const Entries& entries, std::optional<std::uint64_t> max_path,
              std::optional<std::string> identity) {
    std::uint64_t longest = 0;
    for (const auto& entry : entries) {
      longest = std::max<std::uint64_t>(longest, utf16_length(entry.name));
      if (entry.name == "kit.json") identity_ = digest(entry.content);
    }
    if (identity) identity_ = *identity;
    record_json_ = {{"archive_sha256", sha(archive_)},
                    {"kit_sha256", identity_},
                    {"max_path", max_path.value_or(longest)}};
    write_file(record_, record_json_.dump());
  }

  fs::path run(const CancelFlag& cancel, const StatusSink& extra = ignore_status()) {
    statuses_.clear();
    return bundled_kit::extract(archive_, record_, cache_, cancel, [&](const std::string& text) {
      statuses_.push_back(text);
      extra(text);
    });
  }
  fs::path run() { return run(never_); }

  // Runs and expects a ValidationError with exactly `message`.
  void expect_refusal(const std::string& message) {
    try {
      run();
      FAIL() << "accepted; expected " << message;
    } catch (const ValidationError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }

  // Replaces bytes of the archive (names in both headers, say) and records it as genuine.
  void patch_archive(const std::string& from, const std::string& to) {
    std::string bytes = read_file(archive_);
    for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at))
      bytes.replace(at, from.size(), to);
    write_file(archive_, bytes);
    record_json_["archive_sha256"] = sha(archive_);
    write_file(record_, record_json_.dump());
  }

  std::string id12() const { return identity_.substr(0, 12); }
  std::set<std::string> lock_only() const { return {id12() + ".lock"}; }
  std::set<std::string> promoted() const { return {id12(), id12() + ".lock"}; }

  TempDir dir_;
  fs::path archive_ = dir_ / "data/bundled-kit.zip";
  fs::path record_ = dir_ / "data/bundled-kit.json";
  fs::path cache_ = dir_ / "cache";
  Json record_json_;
  std::string identity_;
  std::vector<std::string> statuses_;
  CancelFlag never_;
};

}  // namespace gr::test
