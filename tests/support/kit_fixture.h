// Build kits for tests: write a few files and a manifest that lists them.
//
//   test::TempDir dir;
//   Json manifest = test::write_kit(dir / "kit", {{"tools/run.sh", "echo"}});
//   // dir/kit now passes `kit`; change a file or the manifest to make it fail.
//
// The manifest is a valid offline kit ("dependency_mode" absent) whose "files" rows are the
// inventory of the folder (kit.json excluded), so every listed size and digest is right.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "core/json.h"

namespace gr::test {

// Package path -> file content.
using KitFiles = std::map<std::string, std::string>;

// A valid manifest without "files": schema, platform, mode, complete_pipeline, source_files,
// steps (none), payload and version.
Json base_manifest();

// Writes `files` under `folder` (creating it) and returns a manifest listing every regular file
// then in `folder` except kit.json, in inventory order. `roles` gives some rows a "role";
// each member of `overrides` replaces or adds that member of the manifest (a null value sets
// null; erase members from the result to remove them). Does not write kit.json.
Json make_kit(const std::filesystem::path& folder, const KitFiles& files,
              const Json& overrides = Json::object(),
              const std::map<std::string, std::string>& roles = {});

// Writes `manifest` as `folder`/kit.json.
void write_manifest(const std::filesystem::path& folder, const Json& manifest);

// make_kit, then write_manifest; returns the manifest written.
Json write_kit(const std::filesystem::path& folder, const KitFiles& files,
               const Json& overrides = Json::object(),
               const std::map<std::string, std::string>& roles = {});

}  // namespace gr::test
