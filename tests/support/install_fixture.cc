/*
 * Sets up one installation in a temp folder and runs install on it. The constructor makes the game
 * inputs, write_kit turns step scripts into a kit, and run installs it; the other methods then
 * read back what is on disk. The scripts report through two files named in the kit's environment:
 * the ran log, which they append to, and the sources file, which goes into the payload's receipt.
 * A kit has to be written before run or work is called.
 */
#include "support/install_fixture.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/documents.h"
#include "core/verify.h"
#include "support/game_inputs.h"
#include "support/kit_fixture.h"
#include "support/messages.h"

namespace gr::test {

namespace {

// Lists every file of `payload` (but the receipt) with size and digest, then appends the
// source identity from the file that $TEST_SOURCES names.
std::string receipt_script() {
  // The receipt is built under a temporary name and renamed last, so payload.json appears only
  // when complete. Both names are left out of the listing, and LC_ALL=C fixes the order whatever
  // the locale. `sep` is empty for the first row and a comma afterwards. A file ./data/step1.txt
  // holding "step1" is listed as path "data/step1.txt" with 5 bytes.
  return "#!/bin/sh\n"
         "set -e\n"
         "cd \"$1\"\n"
         "out=payload.json.tmp\n"
         "printf '{\\n  \"files\": [' > \"$out\"\n"
         "find . -type f ! -name payload.json ! -name payload.json.tmp | LC_ALL=C sort | {\n"
         "  sep=''\n"
         "  while IFS= read -r f; do\n"
         "    size=$(wc -c < \"$f\" | tr -d ' ')\n"
         "    sum=$(sha256sum \"$f\" | cut -d' ' -f1)\n"
         "    printf '%s\\n    {\"path\": \"%s\", \"bytes\": %s, \"sha256\": \"%s\"}' "
         "\"$sep\" \"${f#./}\" \"$size\" \"$sum\" >> \"$out\"\n"
         "    sep=','\n"
         "  done\n"
         "}\n"
         "printf '\\n  ],\\n  \"source_identity\": ' >> \"$out\"\n"
         "cat \"$TEST_SOURCES\" >> \"$out\"\n"
         "printf '}\\n' >> \"$out\"\n"
         "mv \"$out\" payload.json\n";
}

}  // namespace

std::vector<std::string> source_files() {
  // The first is also one of REQUIRED_GAME_FILES; the second is not, so make_game has to add it.
  return {"param/GameParam/GameParam.parambnd.dcx", "sound/frpg_main.fsb"};
}

void make_game(const fs::path& disc, const fs::path& dsr) {
  fs::create_directories(disc.parent_path());
  write_disc_image(disc);
  // This list replaces the default extras, so the folder gets no DarkSoulsRemastered.exe.
  write_game_folder(dsr, {"sound/frpg_main.fsb"});
}

StepScript assemble_step() {
  // Removing the old payload first keeps files of an earlier run out of the receipt. The test for
  // `out` lets the step work as the only one of a kit: under `set -e` a failing cp would end the
  // script. "$1" is the receipt script, passed through the step's args.
  return StepScript{"assemble",
                    "Assemble Payload",
                    "Final Checks",
                    "rm -rf payload\n"
                    "mkdir -p payload/engine payload/data\n"
                    "printf 'engine' > payload/engine/zodazurur.exe\n"
                    "if [ -d out ]; then cp out/*.txt payload/data/; fi\n"
                    "sh \"$1\" payload\n",
                    {"payload"},
                    {"{kit}/tools/make_receipt.sh"}};
}

std::vector<StepScript> standard_steps(int n) {
  std::vector<StepScript> steps;
  // With n = 9 this makes step1 to step8 and the assemble step comes ninth; with n = 1 only
  // assemble is left.
  for (int i = 1; i < n; ++i) {
    const std::string name = "step" + std::to_string(i);
    steps.push_back(StepScript{name,
                               "Step " + std::to_string(i),
                               i % 2 ? "Worlds" : "",
                               "mkdir -p out\nprintf '" + name + "' > out/" + name + ".txt\n",
                               {"out/" + name + ".txt"},
                               {}});
  }
  steps.push_back(assemble_step());
  return steps;
}

InstallFixture::InstallFixture()
    : kit(dir / "kit"),
      target(dir / "Gloamreach"),
      cache(dir / "build"),
      launcher(dir / "setup" / "gloamreach-setup"),
      ran_log(dir / "ran.log"),
      sources_file(dir / "sources.json") {
  // The inputs must exist before fs::canonical can resolve them, so `disc` and `dsr` are set here
  // and not in the initializer list.
  make_game(dir / "games" / "tp.iso", dir / "games" / "DARK SOULS REMASTERED");
  disc = fs::canonical(dir / "games" / "tp.iso");
  dsr = fs::canonical(dir / "games" / "DARK SOULS REMASTERED");
  write_file(launcher, "#!/bin/sh\necho launcher\n");
  // Without an option this replaces the whole mode, giving 0750.
  fs::permissions(launcher, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

Json InstallFixture::sources() const {
  Json disc_record = Json::object();
  disc_record["path"] = text_of(disc);
  // Hashing 100,000,000 bytes on every call would be slow, so the digest is kept per path. An
  // image changed in place keeps its old digest; the source files below are hashed afresh each
  // time.
  if (disc_digest.first != disc) disc_digest = {disc, sha(disc)};
  disc_record["sha256"] = disc_digest.second;
  Json files = Json::array();
  for (const std::string& path : source_files()) {
    Json row = Json::object();
    row["path"] = path;
    row["sha256"] = sha(dsr / path);
    files.push_back(row);
  }
  Json result = Json::object();
  result["disc"] = disc_record;
  result["dsr"] = text_of(dsr);
  result["files"] = files;
  return result;
}

Json InstallFixture::write_kit(const std::vector<StepScript>& steps, const Json& overrides) {
  // Files of an earlier kit would otherwise be listed in the new manifest, which takes in the
  // whole folder.
  fs::remove_all(kit);
  write_file(sources_file, sources().dump());
  KitFiles files;
  files["tools/make_receipt.sh"] = receipt_script();
  files["engine/zodazurur.exe"] = "engine";
  Json step_records = Json::array();
  for (const StepScript& step : steps) {
    const std::string script = "tools/" + step.id + ".sh";
    // The id is logged before the body runs, so a step that fails still shows up in ran().
    files[script] = "#!/bin/sh\nset -e\necho " + step.id + " >> \"$TEST_RAN_LOG\"\n" + step.body;
    Json record = Json::object();
    record["id"] = step.id;
    record["label"] = step.label;
    if (!step.phase.empty()) record["phase"] = step.phase;
    record["executable"] = script;
    record["args"] = step.args;
    record["outputs"] = step.outputs;
    step_records.push_back(record);
  }
  Json environment = Json::object();
  environment["TEST_RAN_LOG"] = text_of(ran_log);
  environment["TEST_SOURCES"] = text_of(sources_file);
  Json manifest_overrides = Json::object();
  manifest_overrides["source_files"] = source_files();
  manifest_overrides["steps"] = step_records;
  manifest_overrides["payload"] = "payload";
  manifest_overrides["version"] = "1.0.0";
  // "environment" is merged variable by variable, so a test can add one and keep the two the
  // scripts need. Any other member replaces the default whole: overriding "steps" drops all the
  // records made above.
  for (const auto& item : overrides.items()) {
    if (item.key() == "environment") {
      for (const auto& variable : item.value().items())
        environment[variable.key()] = variable.value();
    } else {
      manifest_overrides[item.key()] = item.value();
    }
  }
  manifest_overrides["environment"] = environment;
  // Qualified because the member function of the same name hides the free one.
  Json manifest = test::write_kit(kit, files, manifest_overrides);
  for (const auto& entry : fs::recursive_directory_iterator(kit))
    if (entry.path().extension() == ".sh")
      fs::permissions(entry.path(), fs::perms::owner_exec, fs::perm_options::add);
  return manifest;
}

InstallOptions InstallFixture::options(CancelFlag* cancel, const std::string& cancel_at) {
  InstallOptions options;
  options.cancel = cancel;
  options.launcher_source = launcher;
  // The callback holds `this` and `cancel`, so the fixture and the flag must outlive the options.
  // The text is recorded before the flag is set, so the status that triggers the cancellation is
  // in `statuses` too.
  options.status = [this, cancel, cancel_at](const std::string& text) {
    statuses.push_back(text);
    if (cancel && text == cancel_at) cancel->set();
  };
  return options;
}

fs::path InstallFixture::run(CancelFlag* cancel, const std::string& cancel_at) {
  statuses.clear();
  // The scripts only append, so the log has to go before each run; when no step runs, it stays
  // missing and ran() is empty.
  fs::remove(ran_log);
  // Written again because a test may have changed the game files since write_kit, and the receipt
  // copies this file.
  write_file(sources_file, sources().dump());
  return install({.kit = kit, .disc = disc, .dsr = dsr, .target = target, .cache = cache},
                 options(cancel, cancel_at));
}

std::vector<std::string> InstallFixture::ran() const {
  std::vector<std::string> ids;
  std::ifstream in(ran_log);
  for (std::string line; std::getline(in, line);) ids.push_back(line);
  return ids;
}

fs::path InstallFixture::work() const {
  // These members have to match the identity that install forms, or the key names another folder.
  // A change to kit.json or to a source file gives a new key.
  Json identity = Json::object();
  identity["kit_sha256"] = sha(kit / "kit.json");
  identity["sources"] = sources();
  return cache / "work" / work_key(identity);
}

std::vector<fs::path> InstallFixture::work_folders() const {
  std::vector<fs::path> folders;
  if (fs::exists(cache / "work"))
    for (const auto& entry : fs::directory_iterator(cache / "work"))
      folders.push_back(entry.path());
  // Directory iteration has no set order; sorting lets tests compare whole lists.
  std::sort(folders.begin(), folders.end());
  return folders;
}

std::vector<fs::path> InstallFixture::releases() const {
  std::vector<fs::path> folders;
  if (fs::exists(target / "releases"))
    for (const auto& entry : fs::directory_iterator(target / "releases"))
      if (entry.path().extension() != ".pending") folders.push_back(entry.path());
  std::sort(folders.begin(), folders.end());
  return folders;
}

std::vector<fs::path> InstallFixture::pending() const {
  std::vector<fs::path> folders;
  if (fs::exists(target / "releases"))
    for (const auto& entry : fs::directory_iterator(target / "releases"))
      if (entry.path().extension() == ".pending") folders.push_back(entry.path());
  // Not sorted, unlike releases(): the order is that of the directory iteration.
  return folders;
}

Json InstallFixture::current() const {
  return read(target / "current.json");
}

}  // namespace gr::test
