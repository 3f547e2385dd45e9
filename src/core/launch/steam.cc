/*
 * Looks for an installed copy of DARK SOULS REMASTERED through Steam's own records. The Steam
 * folder comes from the registry, or from the home and data folders where there is none; its
 * library listing then adds further candidates. The candidates are probed in order and the first
 * one holding the game gives the result. Failures while finding the Steam folder or reading the
 * listing only shorten the candidate list, and an empty string means no copy was found.
 */
#include "core/launch/steam.h"

#include <string_view>

#include "base/text.h"
#include "core/documents.h"
#include "core/tree.h"
#include "platform/ansi.h"
#include "platform/files.h"
#include "platform/program.h"
#include "platform/registry.h"
#include "platform/user_environment.h"

namespace gr {

namespace {

// "D:\\SteamLibrary" as the library file writes it becomes D:\SteamLibrary.
std::string undouble_backslashes(const std::string& text) {
  // Each pair of backslashes gives one, taken from the left, and a lone one is kept: three in a
  // row become two.
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    result += text[i];
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') ++i;
  }
  return result;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Every library path of the listing, in file order: the matches of
// "path"\s+"([^"\r\n]+)". Scanned by hand: a regular-expression engine that backtracks
// recursively could exhaust the stack on a long line of a damaged file.
std::vector<std::string> listed_paths(const std::string& text) {
  static constexpr std::string_view KEY = "\"path\"";
  std::vector<std::string> paths;
  std::size_t from = 0;
  for (;;) {
    const std::size_t key = text.find(KEY, from);
    if (key == std::string::npos) return paths;
    // A candidate that fails below resumes the search one character past its start; only a full
    // match moves beyond the closing quote.
    from = key + 1;
    std::size_t i = key + KEY.size();
    const std::size_t blanks = i;
    while (i < text.size() && is_space(text[i])) ++i;
    // At least one blank must separate key and value, so "path""D:\\Games" is passed over. Line
    // breaks count as blanks here, though the value itself must end on its own line.
    if (i == blanks || i >= text.size() || text[i] != '"') continue;
    const std::size_t start = ++i;
    while (i < text.size() && text[i] != '"' && text[i] != '\r' && text[i] != '\n') ++i;
    if (i == start || i >= text.size() || text[i] != '"') continue;
    paths.push_back(text.substr(start, i - start));
    from = i + 1;
  }
}

void add_listed_libraries(const fs::path& steam, std::vector<fs::path>& libraries) {
  const fs::path listing = steam / "steamapps" / "libraryfolders.vdf";
  if (!exists_followed_or_false(listing)) return;
  // Text that cannot be converted adds no library, while a failed read is left to the caller to
  // catch.
  const std::optional<std::string> text = platform::ansi_to_utf8(read_bytes(listing));
  if (!text) return;
  for (const std::string& path : listed_paths(*text))
    libraries.push_back(utf8_path(undouble_backslashes(path)));
}

std::optional<fs::path> linux_steam_folder() {
  const std::optional<std::string> home = platform::environment_variable("HOME");
  if (home && !home->empty()) {
    const fs::path client = utf8_path(*home) / ".steam" / "steam";
    if (exists_followed_or_false(client)) return client;
  }
  // This fallback is returned without testing that the folder exists; the later probe for the game
  // settles that.
  if (const std::optional<fs::path> data = platform::steam_data_folder()) return *data / "Steam";
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> steam_folder() {
  try {
    if (!platform::has_registry()) return linux_steam_folder();
    const std::optional<std::string> path = platform::registry_text(
        platform::RegistryRoot::current_user, "Software\\Valve\\Steam", "SteamPath");
    if (!path) return std::nullopt;
    return utf8_path(*path);
  } catch (const std::exception&) {
    // Detection only offers a default; any trouble here means "no Steam folder".
    return std::nullopt;
  }
}

std::vector<fs::path> steam_libraries(const std::optional<fs::path>& steam,
                                      const fs::path& program_files_x86) {
  std::vector<fs::path> libraries;
  if (steam) {
    // Order is priority: Steam's own folder, then the listed ones, then the default place. Repeats
    // are kept and merely probed again.
    libraries.push_back(*steam);
    try {
      add_listed_libraries(*steam, libraries);
    } catch (const std::exception&) {
      // An unreadable library file keeps the libraries found so far.
    }
  }
  libraries.push_back(program_files_x86 / "Steam");
  return libraries;
}

std::string find_dsr(const std::vector<fs::path>& libraries) {
  for (const fs::path& library : libraries) {
    const fs::path game = library / "steamapps" / "common" / "DARK SOULS REMASTERED";
    // Testing for a map file inside the game folder keeps an empty leftover folder from counting
    // as the game.
    if (exists_followed_or_false(game / "map" / "MapStudio" / "m10_02_00_00.msb"))
      return utf8_text(fs::path(game).make_preferred());
  }
  return {};
}

std::string steam_dsr() {
  const fs::path program_files = utf8_path(
      platform::environment_variable("PROGRAMFILES(X86)").value_or("C:/Program Files (x86)"));
  return find_dsr(steam_libraries(steam_folder(), program_files));
}

}  // namespace gr
