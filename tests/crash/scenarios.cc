// The crash scenarios. A scenario is a name, how its starting state is made, the command whose
// operations are crashed, and (optionally) its own checks after the rerun; the driver adds the
// common checks (documents whole, the current release and promoted kits verify, finished steps
// not run again, no staging left, and --play working when the scenario installs).
#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include "core/documents.h"
#include "core/json.h"
#include "core/verify.h"
#include "crash/crash_driver.h"
#include "support/online_rig.h"
#include "support/temp_dir.h"

namespace gr::crash {

namespace {

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Command extract(const World& w) {
  return {w.program(), w.extract_args()};
}

Command install(const World& w) {
  return {w.program(), w.install_args()};
}

Command play(const World& w) {
  return {w.launcher(), {"--play", w.target.string()}};
}

void installed(const World& w) {
  run_or_throw(w, extract(w));
  run_or_throw(w, install(w));
}

// The folder in the scenario's saved starting state that stands for `path` in state/.
fs::path at_start(const World& w, const fs::path& path) {
  return w.base / "start" / path.lexically_relative(w.state);
}

std::vector<std::string> one_kit_in_cache(const World& w) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(w.kit_cache))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  if (names.size() == 2 && names[0].size() == 12 && names[1] == names[0] + ".lock") return {};
  std::string listed;
  for (const std::string& name : names) listed += " " + name;
  return {"the kit cache holds" + listed};
}

std::vector<std::string> same_release(const World& w) {
  const Json before = read(at_start(w, w.target) / "current.json");
  const Json after = read(w.target / "current.json");
  if (before.at("release") == after.at("release")) return {};
  return {"the verified installation changed its release to " + after.at("release").dump()};
}

std::vector<std::string> profile_seeded(const World& w) {
  const fs::path profile = w.target / "profile";
  std::vector<std::string> failures;
  if (read_bytes(profile / "keyboard_bindings.dat") != read_bytes(w.base / "bindings.reference"))
    failures.push_back("keyboard_bindings.dat is not the default binding file");
  try {
    const Json config = read(profile / "config.json");
    if (!config.is_object() || config.empty()) failures.push_back("config.json has no settings");
  } catch (const std::exception& e) {
    failures.push_back(e.what());
  }
  return failures;
}

// The test rig of the acquisition scenario (a local HTTPS server and a PC of stand-ins), started
// by its preparation and kept for the driver's whole run, outside state/.
std::unique_ptr<test::OnlineRig>& online_rig() {
  static std::unique_ptr<test::OnlineRig> rig;
  return rig;
}

// The rig's own folder: its stand-in package manager reads folder names from a shell file, so
// it lives in a plain temporary folder rather than beside the scenario's odd paths.
void start_online_rig() {
  static const test::TempDir folder;
  if (!online_rig()) online_rig() = std::make_unique<test::OnlineRig>(folder.path() / "rig");
}

Command prepare_dependencies(const World& w) {
  std::map<std::string, std::string> environment = online_rig()->environment();
  return {w.program(),
          {"--prepare-dependencies", "--kit", online_rig()->kit().string(), "--cache",
           w.cache.string()},
          environment};
}

fs::path tools_receipt(const World& w) {
  return w.cache / "dependencies" / sha(online_rig()->kit() / "kit.json").substr(0, 12) /
         "ready.json";
}

// What an uninterrupted acquisition lists, kept beside the scenario's state.
fs::path whole_receipt(const World& w) {
  return w.base / "uninterrupted-ready.json";
}

std::set<std::string> listed_paths(const fs::path& receipt) {
  std::set<std::string> paths;
  const Json document = read(receipt);
  for (const Json& row : document.at("files")) paths.insert(row.at("path").get<std::string>());
  return paths;
}

// After the rerun the tools are ready: one receipt, listing files that all verify (the common
// checks already refuse a receipt whose files do not), none of them a partial download, and
// the very files that an uninterrupted acquisition lists: nothing that a stopped tool left
// half made or behind, nothing missing from a tool that a stop cut short.
std::vector<std::string> tools_ready(const World& w) {
  const fs::path receipt = tools_receipt(w);
  if (!fs::exists(receipt)) return {"no ready.json after the rerun"};
  std::vector<std::string> failures;
  const std::set<std::string> listed = listed_paths(receipt);
  for (const std::string& path : listed)
    if (path.ends_with(".partial")) failures.push_back("ready.json lists " + path);
  const std::set<std::string> whole = listed_paths(whole_receipt(w));
  const auto report = [&](const std::set<std::string>& these, const std::set<std::string>& not_in,
                          const std::string& what) {
    std::vector<std::string> differ;
    std::set_difference(these.begin(), these.end(), not_in.begin(), not_in.end(),
                        std::back_inserter(differ));
    if (differ.empty()) return;
    std::string text = "ready.json " + what + " " + std::to_string(differ.size()) + " file(s):";
    for (std::size_t i = 0; i < differ.size() && i < 5; ++i) text += " " + differ[i];
    failures.push_back(text);
  };
  report(listed, whole, "lists, beyond an uninterrupted acquisition,");
  report(whole, listed, "misses, of an uninterrupted acquisition,");
  return failures;
}

}  // namespace

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> table{
      // The first unpacking of the embedded kit into an empty kit cache.
      {"extract", [](const World&) {}, extract, one_kit_in_cache, false},
      // An unattended installation of the sample kit: conversion, armour repair, publication
      // and the launcher copy.
      {"install", [](const World& w) { run_or_throw(w, extract(w)); }, install, nullptr},
      // The same installation again: it only verifies, and keeps its release.
      {"fast-path", installed, install, same_release},
      // An installation stopped right before the armour repair writes the corrected recipe,
      // resumed: the repair, the remaining steps and the publication.
      {"armour-repair",
       [](const World& w) {
         run_or_throw(w, extract(w));
         run_until(w, install(w), [](const Operation& op) {
           return op.path.find("armour_reconstruction.py") != std::string::npos;
         });
       },
       install, nullptr},
      // The first start of the game, which seeds the player profile.
      {"profile",
       [](const World& w) {
         installed(w);
         run_or_throw(w, play(w));
         fs::copy_file(w.target / "profile" / "keyboard_bindings.dat",
                       w.base / "bindings.reference");
         fs::remove_all(w.target / "profile");
         fs::remove_all(w.target / "logs");
       },
       play, profile_seeded},
      // The tools of an online kit acquired on the test rig: downloads, the overlay and its
      // receipt ready.json; stopped also while each of its commands works.
      {"acquire",
       [](const World& w) {
         start_online_rig();
         // The probes of the installed applications keep their answers in TEMP.
         fs::create_directories(w.temp);
       },
       prepare_dependencies, tools_ready, false, true,
       [](const World& w) {
         fs::copy_file(tools_receipt(w), whole_receipt(w), fs::copy_options::overwrite_existing);
       }},
  };
  return table;
}

}  // namespace gr::crash
