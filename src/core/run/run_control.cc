#include "core/run/run_control.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <utility>

#include "base/failures.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/launch/launch.h"
#include "core/line_ends.h"
#include "core/presentation.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/program.h"
#include "platform/user_folders.h"

namespace gr::run {

namespace {

// The code points with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point at `i` of valid UTF-8 and its length; an invalid byte is kept as a
// one-byte character that is no white space.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = lead < 0x80         ? 1
                       : (lead >> 5) == 6  ? 2
                       : (lead >> 4) == 14 ? 3
                       : (lead >> 3) == 30 ? 4
                                           : 0;
  if (length == 0 || i + length > text.size()) return {0xFFFFFFFF, 1};
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {0xFFFFFFFF, 1};
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  return {value, length};
}

void write_log(const fs::path& log, const std::string& text, std::ios::openmode mode) {
  std::ofstream stream(log, std::ios::binary | mode);
  if (stream) stream << text;
  if (stream) stream.close();
  if (!stream) {
    const std::error_code code(errno ? errno : EIO, std::generic_category());
    throw_platform("Cannot write the setup log", log, code);
  }
}

std::string first_line(std::string_view text) {
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

Desktop this_desktop() {
  Desktop desktop;
  desktop.windows = platform::is_windows();
  desktop.variable = [](const std::string& name) { return platform::environment_variable(name); };
  desktop.home = [] { return platform::home_folder(); };
  return desktop;
}

fs::path local_data_folder(const Desktop& desktop) {
  const auto value = desktop.variable(desktop.windows ? "LOCALAPPDATA" : "XDG_DATA_HOME");
  if (value && !value->empty()) return utf8_path(*value);
  return desktop.windows ? desktop.home() : desktop.home() / ".local" / "share";
}

Fields initial_fields(const CommandLineOptions& args, const std::string& steam_folder,
                      const Desktop& desktop) {
  Fields fields;
  if (args.disc) fields.disc = utf8_text(*args.disc);
  fields.dsr = args.dsr ? utf8_text(*args.dsr) : steam_folder;
  fields.target = args.destination
                      ? utf8_text(*args.destination)
                      : utf8_text(local_data_folder(desktop) / "Programs" / "Gloamreach");
  if (args.cache) {
    fields.cache = utf8_text(*args.cache);
  } else if (desktop.windows) {
    const auto drive = desktop.variable("SystemDrive");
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

std::string trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [c, length] = code_point_at(text, begin);
    if (!is_white_space(c)) break;
    begin += length;
  }
  // Scanning forward keeps multi-byte characters whole; remember where the last
  // non-white-space character ended.
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    const auto [c, length] = code_point_at(text, i);
    i += length;
    if (!is_white_space(c)) end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

std::optional<std::string_view> first_empty(const Fields& fields) {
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
  if (folder.empty()) return false;
  std::error_code error;
  return fs::is_regular_file(folder / "current.json", error);
}

std::string no_installation_text(const std::string& folder) {
  if (folder.empty()) return "Choose the installation folder to play.";
  return NO_INSTALLATION + folder +
         "\nChoose the folder that holds it, or install the game with Install / Repair.";
}

Size window_size(bool advanced, bool details) {
  if (advanced && details) return {800, 850};
  if (details) return {800, 790};
  if (advanced) return {800, 700};
  return {800, 610};
}

Size fit_window(Size wanted, Size room) {
  return {std::max(1, std::min(wanted.width, room.width)),
          std::max(1, std::min(wanted.height, room.height))};
}

Size minimum_window(Size room) {
  return fit_window({760, 590}, room);
}

namespace {

// The start of a span of `length` moved as little as possible into [low, low + room).
int clamp_span(int start, int length, int low, int room) {
  if (start + length > low + room) start = low + room - length;
  return std::max(start, low);
}

bool overlaps(Rect a, Rect b) {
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
    for (std::string_view phase : PHASES)
      if (phase == prefix) result.status = heading.substr(separator + 2);
  }
  return result;
}

std::vector<std::string> restart_command(const fs::path& program, const Fields& fields,
                                         const CommandLineOptions& args) {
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

fs::path new_setup_log_path(const fs::path& folder) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return folder / ("setup-" + std::to_string(ns) + ".log");
}

void create_setup_log(const fs::path& log) {
  std::error_code error;
  fs::create_directories(log.parent_path(), error);
  if (error) throw_platform("Cannot create the setup log folder", log.parent_path(), error);
  write_log(log, std::string("Gloamreach Setup") + platform::line_end(), std::ios::trunc);
}

void append_setup_log(const fs::path& log, const std::string& text) {
  write_log(log, with_line_ends(text) + platform::line_end(), std::ios::app);
}

void EventQueue::post(WindowEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::optional<WindowEvent> EventQueue::take() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return std::nullopt;
  WindowEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

RunControl::RunControl(Settings settings, Window& window, Dialogs& dialogs)
    : settings_(std::move(settings)), window_(window), dialogs_(dialogs) {}

RunControl::~RunControl() {
  shared_->cancel.set();
  if (!worker_.joinable()) return;
  // A worker whose ending event was handled is only returning; one that still runs holds its
  // own share of the state and must not keep the program alive.
  if (running_)
    worker_.detach();
  else
    worker_.join();
}

bool RunControl::offer_long_paths() const {
  return settings_.windows && !settings_.args.skip_long_path_prompt &&
         !settings_.long_paths_enabled();
}

void RunControl::launch_worker(std::function<void()> work) {
  if (worker_.joinable()) worker_.join();  // the last run posted its ending event already
  worker_ = std::thread(std::move(work));
}

void RunControl::start() {
  if (running_) return;
  const Fields fields = window_.fields();
  const Fields selection{trim(fields.disc), trim(fields.dsr), trim(fields.target),
                         trim(fields.cache)};
  if (const auto empty = first_empty(selection)) {
    // The empty field may be hidden under Advanced: show the player which one it is.
    window_.point_to(*empty);
    window_.show_view(view_);
    dialogs_.error("Missing Selection", "Choose both games and both folders.");
    return;
  }
  log_path_ = new_setup_log_path(settings_.log_folder);
  try {
    create_setup_log(*log_path_);
  } catch (const PlatformError& e) {
    dialogs_.error("Cannot Write Log", e.what());
    return;
  }
  running_ = true;
  installed_ = false;
  started_ = std::chrono::steady_clock::now();
  shared_->cancel.clear();
  view_.progress = true;
  view_.controls.install = false;
  view_.controls.cancel = true;
  view_.controls.play = false;
  view_.controls.open_log = true;
  view_.controls.fields = false;

  launch_worker([shared = shared_, selection, log = *log_path_, args = settings_.args,
                 folder = settings_.application_folder, program = settings_.program,
                 install = settings_.install] {
    const StatusSink record = [&](const std::string& text) {
      shared->events.post({"progress", text, {}});
      append_setup_log(log, text);
    };
    const RequestManual request_manual = [&](const ManualRequest& request) {
      wait_for_user(request, shared->cancel, [&](const ManualPause& pause) {
        shared->events.post({"manual-dependency", "", pause});
      });
    };
    try {
      const fs::path installed =
          install(Job{selection, args, folder, program, shared->cancel, record, request_manual});
      shared->events.post({"success", utf8_text(installed), {}});
    } catch (const Cancelled&) {
      shared->events.post({"cancelled", std::string(STOPPED_TEXT), {}});
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      std::exception_ptr append_failure;
      try {
        append_setup_log(log, diagnostic_text(failure));
      } catch (...) {
        append_failure = std::current_exception();
      }
      shared->events.post({"error", message_of(failure), {}});
      // The event is out; a log that cannot be written ends the thread unreported.
      (void)append_failure;
    }
  });
}

void RunControl::stop_install() {
  shared_->cancel.set();
  if (manual_ready_) {
    manual_ready_.reset();
    window_.dismiss_manual();
  }
  view_.controls.cancel = false;
  view_.status = "Stopping setup...";
}

void RunControl::resume_manual() {
  if (!manual_ready_) return;
  window_.dismiss_manual();
  view_.status = "Checking Blender installation...";
  view_.progress = true;
  std::shared_ptr<CancelFlag> ready = std::move(manual_ready_);
  manual_ready_.reset();
  ready->set();
}

void RunControl::play_game() {
  // The installation went where the trimmed text points, so Play looks there too; a folder
  // without an installation is named here rather than by a second process that fails.
  const std::string target = trim(window_.fields().target);
  if (!holds_installation(utf8_path(target))) {
    dialogs_.error(std::string(NO_INSTALLATION_TITLE), no_installation_text(target));
    return;
  }
  settings_.start_detached({utf8_text(settings_.program), "--play", target});
}

void RunControl::target_changed() {
  if (running_ || destroyed_) return;
  view_.controls.play = installed_ || holds_installation(utf8_path(trim(window_.fields().target)));
}

void RunControl::show_log() {
  if (!log_path_) return;
  std::error_code error;
  if (!fs::is_regular_file(*log_path_, error)) return;
  settings_.open_file(utf8_text(*log_path_));
}

void RunControl::enable_long_paths() {
  if (running_) return;
  if (settings_.long_paths_enabled()) {
    dialogs_.information("Windows Long Paths", "Windows long-path support is already enabled.");
    return;
  }
  if (!dialogs_.question(
          "Enable Windows Long Paths",
          "Enable Windows long-path support for compatible conversion tools?\n\nWindows will ask "
          "for administrator approval. Setup will restart afterward with your selections. Some "
          "other applications may need a Windows restart. You can skip this option and continue "
          "setup."))
    return;
  running_ = true;
  started_ = std::chrono::steady_clock::now();
  view_.controls.install = false;
  view_.controls.fields = false;
  view_.status = "Waiting for Windows administrator approval...";
  launch_worker([shared = shared_, enable = settings_.enable_long_paths] {
    try {
      enable();
      shared->events.post({"long-path-enabled", "Windows long-path support enabled.", {}});
    } catch (...) {
      shared->events.post({"long-path-error", message_of(std::current_exception()), {}});
    }
  });
}

bool RunControl::close() {
  if (!running_) {
    destroyed_ = true;
    return true;
  }
  closing_ = true;
  stop_install();
  return false;
}

void RunControl::end_run(const WindowEvent& event) {
  running_ = false;
  if (manual_ready_) {
    manual_ready_.reset();
    window_.dismiss_manual();
  }
  view_.progress = false;
  view_.controls.install = true;
  view_.controls.cancel = false;
  view_.controls.fields = true;
  if (event.name == "long-path-enabled") {
    view_.status = event.payload;
    if (!closing_) {
      window_.show_view(view_);
      dialogs_.information("Windows Long Paths Enabled",
                           "Setup will now restart. If conversion tools still report long-path "
                           "errors, restart Windows.");
      settings_.start_detached(
          restart_command(settings_.program, window_.fields(), settings_.args));
    }
    destroyed_ = true;
    window_.destroy();
  } else if (event.name == "long-path-error") {
    view_.status = "Windows long-path support was not enabled. You can continue setup.";
    window_.show_view(view_);
    dialogs_.error("Windows Long Paths", event.payload);
  } else if (event.name == "success") {
    view_.phase = "Finished";
    view_.status = "Installation complete. Ready to play.";
    view_.controls.play = true;
    installed_ = true;
  } else if (event.name == "error") {
    view_.phase = "Setup Stopped";
    view_.status = "Setup could not finish. Open the log for details.";
    target_changed();  // a failed repair leaves the earlier release playable
    window_.show_view(view_);
    dialogs_.error("Setup Could Not Finish", event.payload);
  } else if (event.name == "cancelled") {
    view_.phase = "Stopped";
    view_.status = event.payload;
    target_changed();
  }
}

bool RunControl::poll() {
  if (destroyed_) return false;
  while (std::optional<WindowEvent> event = shared_->events.take()) {
    if (event->name == "manual-dependency") {
      if (shared_->cancel.is_set()) continue;  // the worker notices at its next look
      view_.progress = false;
      view_.phase = "Waiting for Blender";
      view_.status = "Install Blender, then click Continue in the prompt.";
      manual_ready_ = event->pause.ready;
      window_.show_manual(event->pause.request);
      continue;
    }
    view_.details += event->payload + "\n";
    if (event->name == "progress") {
      ProgressTexts texts = progress_texts(event->payload);
      view_.phase = std::move(texts.phase);
      view_.status = std::move(texts.status);
    } else {
      end_run(*event);
      if (destroyed_) return false;
    }
  }
  if (running_) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started_;
    view_.clock = "Elapsed " + elapsed_text(elapsed.count());
  }
  if (closing_ && !running_) {
    destroyed_ = true;
    window_.destroy();
    return false;
  }
  return true;
}

std::optional<std::string> RunControl::browse(std::string_view key) {
  if (key == "disc")
    return dialogs_.pick_file("Choose Twilight Princess",
                              {{"GameCube Image", "*.iso *.gcm"}, {"All Files", "*"}});
  return dialogs_.pick_folder();
}

}  // namespace gr::run
