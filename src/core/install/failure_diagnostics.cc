/*
 * Turns a failed armour export into status texts. The failed command's log, or the nested log it
 * points to, is reported first. Only if that text holds the geometry message does a Blender script
 * compare the work folder with reference data and write a report into a fresh folder, which is
 * read back and reported too. Failures on the way end as one more status text, so the caller keeps
 * its original error.
 */
#include "core/install/failure_diagnostics.h"

#include "base/text.h"
#include "base/utf8.h"
#include "core/application.h"
#include "core/child_environment.h"
#include "core/documents.h"
#include "core/file_names.h"
#include "core/install/conversion.h"
#include "core/json.h"
#include "core/json_access.h"
#include "core/random_name.h"
#include "platform/files.h"

namespace gr {

namespace {

constexpr const char* NESTED_LOG = "logs/export_armour_sizing.log";
constexpr const char* NESTED_MARKER = "WORLD_BEGIN export_armour_sizing ";
constexpr const char* GEOMETRY_MARKER = "Rebuilt armour differs from the accepted geometry";
constexpr std::size_t TAIL_CHARACTERS = 12000;

}  // namespace

std::string log_text(const fs::path& file) {
  const std::string bytes = read_bytes(file);
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t start = i;
    // A failed decode costs one byte and one U+FFFD, so the loop moves on and decoding resumes at
    // the next byte.
    if (decode_utf8(bytes, i) < 0) {
      text += "\xEF\xBF\xBD";
      ++i;
    } else if (bytes[start] == '\r') {
      // "a\r\nb\rc" becomes "a\nb\nc": the LF of a pair is skipped here so that it gives no second
      // line end.
      text += '\n';
      if (i < bytes.size() && bytes[i] == '\n') ++i;
    } else {
      text.append(bytes, start, i - start);
    }
  }
  return text;
}

namespace {

// The last `count` characters of well-formed UTF-8 text.
std::string tail(const std::string& text, std::size_t count) {
  std::size_t start = text.size();
  for (std::size_t seen = 0; start > 0 && seen < count; ++seen) {
    // Steps over continuation bytes to a lead byte, so the cut never splits a character: for 61 C3
    // A9 and a count of 1, start goes from 3 to 1. Text shorter than the count is returned whole.
    --start;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  }
  return text.substr(start);
}

// Backslashes as "/" and letters folded, so that a path written by a Windows tool matches.
std::string comparable(std::string text) {
  for (char& c : text)
    if (c == '\\') c = '/';
  return case_fold(text);
}

// A JSON object written by the kit's tools as plain UTF-8 (a byte-order mark is refused).
Json plain_object(const fs::path& file) {
  Json value = read_plain(file);
  if (!value.is_object()) throw GenericFailure("Expected a JSON object: " + utf8_text(file));
  return value;
}

void diagnose(const fs::path& work, const Environment& env, const CancelFlag& cancel,
              const StatusSink& status, const CommandFailed& error, const ToolRunner& run) {
  std::string details = log_text(error.log());
  const fs::path nested = work / NESTED_LOG;
  // The nested log replaces the outer one only when the outer log has both the marker and this
  // work folder's path. The geometry message is then looked for in the nested log alone.
  if (details.find(NESTED_MARKER) != std::string::npos &&
      comparable(details).find(comparable(utf8_text(nested))) != std::string::npos)
    details = log_text(nested);
  status(std::string("Armour Export Details\n") + tail(details, TAIL_CHARACTERS));
  if (details.find(GEOMETRY_MARKER) == std::string::npos) return;

  const Json local = plain_object(work / "local.json");
  const std::string local_owner = utf8_text(work / "local.json");
  const std::string blender = text_member(local, "forgeBlender", local_owner);
  const std::string packages = text_member(local, "soulstructPackages", local_owner);

  const fs::path folder = work / SETUP_LOGS / ("armour-check-" + random_text(12, NAME_CHARACTERS));
  std::error_code ec;
  // An existing folder gives false without an error code; it counts as a failure too, so the
  // report read below cannot be an older one.
  if (!fs::create_directories(folder, ec) || ec)
    throw_platform("Cannot create folder", folder,
                   ec ? ec : std::make_error_code(std::errc::file_exists));

  Environment diagnostic = env;
  // Must precede the settings below, since BLENDER_USER_RESOURCES begins with the removed name.
  remove_variables(diagnostic, {"BLENDER_USER_"}, {});
  set_python_variables(diagnostic);
  set_variable(diagnostic, "BLENDER_USER_RESOURCES", utf8_text(work / "blender-user"));
  set_variable(diagnostic, "PYTHONPATH", packages);

  const fs::path support = data_folder() / "support";
  status("Checking Armour Differences");
  // Blender would otherwise exit with 0 after a script's exception. It leaves what follows "--" to
  // the script.
  run({blender, "--background", "--factory-startup", "--python-exit-code", "1", "--python",
       utf8_text(support / "diagnose_armour.py"), "--", utf8_text(work), utf8_text(folder),
       utf8_text(support / "armour-reference.json")},
      work, diagnostic, folder / "diagnostic.log", cancel);

  Json report = plain_object(folder / "armour-diagnostic.json");
  // Dropped from the status text only; the report file keeps it.
  report.erase("components");
  status("Armour Comparison Report\n" + report.dump(2, ' ', true));
  status(
      "Armour validation stopped setup. Send the setup log to the developer. Keep the build "
      "folder to resume.");
}

}  // namespace

void collect_armour_failure(const std::string& step, const fs::path& work, const Environment& env,
                            const CancelFlag& cancel, const StatusSink& status,
                            const CommandFailed& error, const ToolRunner& run) {
  if (step != ARMOUR_STEP || cancel.is_set()) return;
  try {
    diagnose(work, env, cancel, status, error, run);
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception&) {
    status("Armour comparison could not finish: " + message_of(std::current_exception()));
  }
}

}  // namespace gr
