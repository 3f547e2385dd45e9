/*
 * Prints status texts to standard output and keeps a clock line below the latest one. A background
 * thread redraws that line while the public methods print from their caller's thread, and one
 * mutex guards the shared state and output of both. Printing first wipes the clock line, so the
 * new text takes its place.
 */
#include "setup/terminal_progress.h"

#include <iostream>
#include <vector>

#include "base/failures.h"
#include "base/text.h"
#include "core/install/failure_diagnostics.h"
#include "core/presentation.h"

namespace gr::setup {

namespace {

// A few redraws a second at most; the clock shows whole seconds anyway.
constexpr std::chrono::milliseconds TICK{250};
constexpr std::size_t TAIL_LINES = 20;

// The last `count` lines of `text`, without a final empty one.
std::vector<std::string> last_lines(const std::string& text, std::size_t count) {
  std::vector<std::string> lines;
  // For "a\nb\n" the final line break is dropped, then the scan runs backwards: "b" is found first
  // and "a" is put before it, which keeps the order of the text.
  std::size_t end = text.size();
  if (end > 0 && text[end - 1] == '\n') --end;
  while (end > 0 && lines.size() < count) {
    const std::size_t start = text.rfind('\n', end - 1);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    lines.insert(lines.begin(), text.substr(from, end - from));
    if (start == std::string::npos) break;
    end = start;
  }
  return lines;
}

}  // namespace

// The thread is the last member declared, so the mutex, condition and flags it uses exist before
// it starts.
TerminalProgress::TerminalProgress() : clock_([this] { tick(); }) {}

TerminalProgress::~TerminalProgress() {
  {
    // This lock must be released before the join, since tick() needs the mutex to wake and see the
    // flag.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  clock_.join();
  std::lock_guard lock(mutex_);
  clear_clock();
  std::cout << std::flush;
}

void TerminalProgress::status(const std::string& text) {
  std::lock_guard lock(mutex_);
  print(text);
  running_ = true;
  started_ = std::chrono::steady_clock::now();
  draw_clock();
}

void TerminalProgress::step_skipped() {
  std::lock_guard lock(mutex_);
  running_ = false;
  print("  Skipped: its outputs still verify");
}

void TerminalProgress::failed(const std::exception_ptr& failure) {
  fs::path log;
  try {
    std::rethrow_exception(failure);
  } catch (const CommandFailed& e) {
    log = e.log();
  } catch (...) {
    return;
  }
  std::string text;
  try {
    // Read before the mutex is taken, so a slow read does not hold up the clock.
    text = log_text(log);
  } catch (...) {
    return;  // the diagnostic text that follows names the log
  }
  std::lock_guard lock(mutex_);
  running_ = false;
  std::string shown = "  Last lines of " + shown_path(log) + ":";
  for (const std::string& line : last_lines(text, TAIL_LINES)) shown += "\n    " + line;
  print(shown);
}

void TerminalProgress::note(const std::string& text) {
  std::lock_guard lock(mutex_);
  running_ = false;
  print(text);
}

void TerminalProgress::tick() {
  std::unique_lock lock(mutex_);
  // The wait gives up the mutex while it sleeps; a timeout yields false and leads to a redraw, a
  // stop ends the loop.
  while (!wake_.wait_for(lock, TICK, [this] { return stopping_; })) {
    if (running_) draw_clock();
  }
}

void TerminalProgress::clear_clock() {
  if (drawn_.empty()) return;
  std::cout << '\r' << std::string(drawn_.size(), ' ') << '\r';
  drawn_.clear();
}

void TerminalProgress::draw_clock() {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started_;
  const std::string line = "  Elapsed " + elapsed_text(elapsed.count());
  if (line == drawn_) return;
  // The line is short and ASCII, so one carriage return brings the cursor back to its start.
  std::cout << '\r' << line;
  // Blanks cover what a longer earlier line left: 14 characters after 16 need two spaces.
  if (line.size() < drawn_.size()) std::cout << std::string(drawn_.size() - line.size(), ' ');
  std::cout << std::flush;
  drawn_ = line;
}

void TerminalProgress::print(const std::string& text) {
  clear_clock();
  std::cout << text << '\n' << std::flush;
}

}  // namespace gr::setup
