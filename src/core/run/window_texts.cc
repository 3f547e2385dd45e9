/*
 * Works out what the setup window says and where it goes from the values passed in, so another
 * system's environment or screen can be given as well. this_desktop binds the running system to
 * the lookups that initial_fields and local_data_folder use. For positions, place_box tries
 * candidates in order and moves each into the screen through keep_inside. No function here keeps
 * state between calls.
 */
#include "core/run/window_texts.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "core/file_names.h"
#include "core/launch/launch.h"
#include "core/presentation.h"
#include "core/tree.h"
#include "platform/desktop.h"
#include "platform/program.h"
#include "platform/user_environment.h"
#include "platform/user_folders.h"

namespace gr::run {

Desktop this_desktop() {
  Desktop desktop;
  desktop.windows = platform::is_windows();
  // The lookups run when they are called, not when the Desktop is built.
  desktop.variable = [](const std::string& name) { return platform::environment_variable(name); };
  desktop.home = [] { return platform::home_folder(); };
  return desktop;
}

fs::path local_data_folder(const Desktop& desktop) {
  return platform::setup_data_folder(desktop.windows, desktop.variable, desktop.home);
}

Fields initial_fields(const CommandLineOptions& args, const std::string& steam_folder,
                      const Desktop& desktop) {
  Fields fields;
  if (args.disc) fields.disc = utf8_text(*args.disc);
  // Without an option this is the Steam folder as given; when that is empty too, the field stays
  // empty and first_empty reports it.
  fields.dsr = args.dsr ? utf8_text(*args.dsr) : steam_folder;
  fields.target = args.destination
                      ? utf8_text(*args.destination)
                      : utf8_text(local_data_folder(desktop) / "Programs" / "Gloamreach");
  if (args.cache) {
    fields.cache = utf8_text(*args.cache);
  } else if (desktop.windows) {
    const auto drive = desktop.variable("SystemDrive");
    // A SystemDrive of D: gives D:/GRBuild; without the variable the drive is C:.
    fields.cache = (drive ? *drive : std::string("C:")) + "/GRBuild";
  } else {
    fields.cache = utf8_text(desktop.home() / "GloamreachBuild");
  }
  return fields;
}

std::string build_folder_hint(bool windows) {
  return windows ? "Use a short path, such as C:\\GRBuild. Keep this folder to resume or repair."
                 : "Keep this folder to resume or repair.";
}

std::string requirements_text(bool windows) {
  return windows ? "Requires winget, internet access and 100 GB free. The first build can take "
                   "several hours.\nSetup downloads its tools. Windows may ask for administrator "
                   "approval."
                 : "Requires Proton 11 or Wine 11, internet access and 100 GB free.\nThe first "
                   "installation can take several hours.";
}

std::optional<std::string_view> first_empty(const Fields& fields) {
  // The order of the rows decides which key is reported when several fields are empty. The keys
  // are literals, so the returned view stays valid after the call. Blanks count as text here,
  // which is why start trims first.
  const std::array<std::pair<std::string_view, const std::string*>, 4> rows = {{
      {"disc", &fields.disc},
      {"dsr", &fields.dsr},
      {"target", &fields.target},
      {"cache", &fields.cache},
  }};
  for (const auto& [key, text] : rows)
    if (text->empty()) return key;
  return std::nullopt;
}

bool holds_installation(const fs::path& folder) {
  // An empty folder would leave just the record's relative name, which would be looked up in the
  // working directory.
  if (folder.empty()) return false;
  return is_file_followed_or_false(folder / CURRENT_RECORD);
}

std::string no_installation_text(const std::string& folder) {
  if (folder.empty()) return "Choose the installation folder to play.";
  return NO_INSTALLATION + folder +
         "\nChoose the folder that holds it, or install the game with Install / Repair.";
}

Size window_size(bool advanced, bool details) {
  // Both panels together have a height of their own: the single steps of 90 and 180 over 610 would
  // add up to 880, not 850.
  if (advanced && details) return {800, 850};
  if (details) return {800, 790};
  if (advanced) return {800, 700};
  return {800, 610};
}

Size fit_window(Size wanted, Size room) {
  // The lower bound of 1 keeps the size positive even when the room is zero or negative.
  return {std::max(1, std::min(wanted.width, room.width)),
          std::max(1, std::min(wanted.height, room.height))};
}

Size minimum_window(Size room) {
  return fit_window({760, 590}, room);
}

namespace {

// The start of a span of `length` moved as little as possible into [low, low + room).
int clamp_span(int start, int length, int low, int room) {
  // With low 0 and room 1000, a span of 300 at 900 moves to 700. A span of 1200 would move to
  // -200, and the maximum below brings it back to 0, so the start wins over the end.
  if (start + length > low + room) start = low + room - length;
  return std::max(start, low);
}

bool overlaps(Rect a, Rect b) {
  // The comparisons are strict, so rectangles that only share an edge do not overlap; a box can
  // sit directly against the field.
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

}  // namespace

Point keep_inside(Rect frame, Rect area) {
  return {clamp_span(frame.x, frame.width, area.x, area.width),
          clamp_span(frame.y, frame.height, area.y, area.height)};
}

Point place_box(Size box, Rect owner, Rect keep_clear, Rect screen) {
  const auto inside = [&](Point p) {
    return keep_inside({p.x, p.y, box.width, box.height}, screen);
  };
  const int centre_x = owner.x + (owner.width - box.width) / 2;
  const std::array<Point, 5> candidates = {{
      {centre_x, owner.y + (owner.height - box.height) / 2},
      {centre_x, keep_clear.y + keep_clear.height},
      {centre_x, keep_clear.y - box.height},
      {owner.x + owner.width, owner.y},
      {owner.x - box.width, owner.y},
  }};
  // Each candidate is tested after it was moved into the screen, since the move can push it back
  // over the field. Example: a 300 by 150 box, an owner 600 by 400 at (100, 100) and a field 400
  // by 30 at (150, 280). Centred, the box covers y 225 to 375 and hits the field; the next
  // candidate, (250, 310), touches its lower edge and is taken on a screen with room for it.
  for (const Point candidate : candidates) {
    const Point p = inside(candidate);
    if (!overlaps({p.x, p.y, box.width, box.height}, keep_clear)) return p;
  }
  return inside(candidates[1]);  // a screen too small for both: the field's top stays visible
}

ProgressTexts progress_texts(std::string_view text) {
  const std::string heading = first_line(text);
  ProgressTexts result{status_phase(heading), heading};
  const std::size_t separator = heading.find(": ");
  if (separator != std::string::npos) {
    const std::string_view prefix = std::string_view(heading).substr(0, separator);
    // The prefix is cut off only when it equals an entry of PHASES. If Tools were one, "Tools: a:
    // b" would split at the first separator, index 5, and leave "a: b". Any other heading stays
    // whole as the status.
    for (std::string_view phase : PHASES)
      if (phase == prefix) result.status = heading.substr(separator + 2);
  }
  return result;
}

std::vector<std::string> restart_command(const fs::path& program, const Fields& fields,
                                         const CommandLineOptions& args) {
  // The skip option keeps the restarted window from asking about long paths again.
  std::vector<std::string> command = {utf8_text(program), "--skip-long-path-prompt"};
  const std::array<std::pair<const char*, const std::string*>, 4> rows = {{
      {"--disc", &fields.disc},
      {"--dsr", &fields.dsr},
      {"--destination", &fields.target},
      {"--cache", &fields.cache},
  }};
  for (const auto& [option, text] : rows) {
    if (text->empty()) continue;
    command.push_back(option);
    command.push_back(*text);
  }
  if (args.kit) command.insert(command.end(), {"--kit", utf8_text(*args.kit)});
  if (args.kit_cache) command.insert(command.end(), {"--kit-cache", utf8_text(*args.kit_cache)});
  return command;
}

}  // namespace gr::run
