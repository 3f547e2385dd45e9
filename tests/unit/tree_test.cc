/*
 * Checks how paths are questioned and normalised when links, missing names and access failures are
 * involved. Two table-driven tests build each case in a fresh temporary folder, get back the path
 * to ask about, and compare the answers with the row; a case that the system cannot make is
 * reported and skipped. The existence questions differ in whether they follow a final link and in
 * whether a failure is thrown or becomes false. The last test sets the purely lexical
 * absolute_path against resolved_path, which follows links.
 */
#include "core/tree.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "base/failures.h"
#include "base/text.h"
#include "support/links.h"
#include "support/temp_dir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// What a question answers: yes, no, or a PlatformError (whose message is returned).
enum class Answer { yes, no, fails };

// Folds a bool and a PlatformError into one value, so that a table row can expect either. The
// message is written only on a failure and otherwise keeps its old content. Exceptions of other
// kinds pass through and fail the test.
template <typename Question>
Answer answer_of(Question question, std::string* message = nullptr) {
  try {
    return question() ? Answer::yes : Answer::no;
  } catch (const PlatformError& e) {
    if (message) *message = e.what();
    return Answer::fails;
  }
}

// Comparing names instead of enum values makes a failed expectation print a readable word.
const char* name_of(Answer answer) {
  return answer == Answer::yes ? "yes" : answer == Answer::no ? "no" : "fails";
}

// A folder that nobody but the system may search: the names in it cannot be asked about.
// Nothing is refused to the administrator, and Windows has no such mode bits.
bool can_refuse_search() {
#ifdef _WIN32
  return false;
#else
  // The effective user counts, since that is whose rights the system checks on file access.
  return ::geteuid() != 0;
#endif
}

// Creating a link needs a right that a Windows user or Wine may lack: the case is then skipped.
bool make_file_link(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  fs::create_symlink(target, link, ec);
  // The error of the creation is tested first, because the second call reuses the same ec.
  // symlink_status looks at the link itself, so a dangling or looping link also passes.
  return !ec && fs::is_symlink(fs::symlink_status(link, ec));
}

// `path` relative to the current folder; nothing where no relative path leads there (another
// drive).
std::optional<fs::path> relative_to_current(const fs::path& path) {
  fs::path relative = fs::relative(path, fs::current_path());
  // An empty result means that no relative path exists. An absolute one would not exercise what
  // the relative cases are for.
  if (relative.empty() || relative.is_absolute()) return std::nullopt;
  return relative;
}

// Each existence question of tree.h about one path, beside what each should answer.
struct ExistenceCase {
  const char* name;
  // Makes the case in `dir` and gives the path to ask about; nothing where the system cannot
  // make it.
  std::function<std::optional<fs::path>(const fs::path& dir)> make;
  // Asks about the name itself, so a final link counts as existing wherever it leads.
  Answer itself;           // exists_itself
  // Asks about what a final link leads to, so a dangling link answers no.
  Answer followed;         // exists_followed
  // A plain bool, because a failure to find out is reported as false here instead of being thrown.
  bool followed_or_false;  // exists_followed_or_false
  // False for a link to a file, since the last name is then a link and not a file.
  bool file_itself;        // is_file_itself_or_false
  bool file_followed;      // is_file_followed_or_false
};

TEST(TreeExistence, EachRuleForLinksAndFailures) {
  const auto yes = Answer::yes, no = Answer::no, fails = Answer::fails;
  // The five values after each maker follow the field order of ExistenceCase. A dangling link, for
  // example, reads yes, no, false, false, false: the link is there, its target is not.
  const std::vector<ExistenceCase> cases = {
      {"a missing name", [](const fs::path& d) { return d / "missing"; }, no, no, false, false,
       false},
      {"a name below a missing folder", [](const fs::path& d) { return d / "missing" / "x"; }, no,
       no, false, false, false},
      {"a name below a file",
       [](const fs::path& d) {
         write_file(d / "file", "x");
         // A file cannot contain names, yet this counts as a plain no and not as a failure.
         return d / "file" / "x";
       },
       no, no, false, false, false},
      {"a file",
       [](const fs::path& d) {
         write_file(d / "file", "x");
         return d / "file";
       },
       yes, yes, true, true, true},
      {"a folder",
       [](const fs::path& d) {
         fs::create_directory(d / "folder");
         return d / "folder";
       },
       yes, yes, true, false, false},
      {"names beyond ASCII",
       [](const fs::path& d) {
         const fs::path file = d / utf8_path("f\xC3\xB6lder \xE6\x97\xA5") / "\xC3\xBC.iso";
         write_file(file, "x");
         return file;
       },
       yes, yes, true, true, true},
      {"a relative path",
       [](const fs::path& d) -> std::optional<fs::path> {
         write_file(d / "file", "x");
         return relative_to_current(d / "file");
       },
       yes, yes, true, true, true},
      {"a dangling link",
       [](const fs::path& d) -> std::optional<fs::path> {
         if (!make_file_link(d / "missing", d / "link")) return std::nullopt;
         return d / "link";
       },
       yes, no, false, false, false},
      {"a link to a file",
       [](const fs::path& d) -> std::optional<fs::path> {
         write_file(d / "file", "x");
         if (!make_file_link(d / "file", d / "link")) return std::nullopt;
         return d / "link";
       },
       yes, yes, true, false, true},
      {"a link to a folder",
       [](const fs::path& d) -> std::optional<fs::path> {
         fs::create_directory(d / "folder");
         if (!test::make_directory_link(d / "folder", d / "link")) return std::nullopt;
         return d / "link";
       },
       yes, yes, true, false, false},
      {"a file through a linked folder",
       [](const fs::path& d) -> std::optional<fs::path> {
         write_file(d / "folder" / "file", "x");
         if (!test::make_directory_link(d / "folder", d / "link")) return std::nullopt;
         // Only the last name decides between the two kinds of question. The link is in the middle
         // of the path and is followed by all of them, so even is_file_itself_or_false says true.
         return d / "link" / "file";
       },
       yes, yes, true, true, true},
      // The link itself is there; what it leads to cannot be told.
      {"a link to itself",
       [](const fs::path& d) -> std::optional<fs::path> {
         // The relative target is looked up in the link's own folder, so the link leads to itself.
         if (!make_file_link("loop", d / "loop")) return std::nullopt;
         return d / "loop";
       },
       yes, fails, false, false, false},
      {"a name in a folder that cannot be searched",
       [](const fs::path& d) -> std::optional<fs::path> {
         if (!can_refuse_search()) return std::nullopt;
         write_file(d / "closed" / "file", "x");
         // Without search permission on the folder, even the name itself cannot be looked up, so
         // both throwing questions fail and the three others say false.
         fs::permissions(d / "closed", fs::perms::none);
         return d / "closed" / "file";
       },
       fails, fails, false, false, false},
  };
  for (const ExistenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case lets the makers reuse names such as "file" and "link" without
    // meeting leftovers.
    TempDir dir;
    const std::optional<fs::path> path = c.make(dir.path());
    if (!path) {
      std::cout << "skipped, this system cannot make it: " << c.name << "\n";
      continue;
    }
    std::string message;
    EXPECT_EQ(name_of(answer_of([&] { return exists_itself(*path, "Cannot check"); }, &message)),
              name_of(c.itself));
    if (c.itself == Answer::fails) {
      // rfind with position 0 can match only at the start, so this tests for the prefix. What
      // follows the prefix is not compared.
      EXPECT_EQ(message.rfind("Cannot check: ", 0), 0u) << message;
    }
    EXPECT_EQ(name_of(answer_of([&] { return exists_followed(*path, "Cannot check"); }, &message)),
              name_of(c.followed));
    if (c.followed == Answer::fails) {
      EXPECT_EQ(message.rfind("Cannot check: ", 0), 0u) << message;
    }
    EXPECT_EQ(exists_followed_or_false(*path), c.followed_or_false);
    EXPECT_EQ(is_file_itself_or_false(*path), c.file_itself);
    EXPECT_EQ(is_file_followed_or_false(*path), c.file_followed);
    std::error_code ignored;
    // Gives back the rights that the closed-folder case took away, so that the folder can be
    // cleaned up. In the other cases there is no such folder, and the error is ignored.
    fs::permissions(dir / "closed", fs::perms::owner_all, ignored);
  }
}

// resolved_path of each case, against the canonical form of the test's folder.
struct ResolveCase {
  const char* name;
  // Gives the path to resolve, or nothing where the system cannot make the case.
  std::function<std::optional<fs::path>(const fs::path& dir)> make;
  std::string expected;  // below the canonical folder, "/" separators; none: it fails
};

TEST(TreeResolvedPath, FollowsEveryLinkAndKeepsAMissingTail) {
  // Each maker finds "real" and "real/sub" already in its folder. A link to "real" disappears from
  // the result, so "link/new" becomes "real/new", although "new" does not exist.
  const std::vector<ResolveCase> cases = {
      {"a folder", [](const fs::path& d) { return d / "real"; }, "real"},
      {"a missing tail", [](const fs::path& d) { return d / "real" / "new" / "deeper"; },
       "real/new/deeper"},
      {"dots and a trailing separator",
       [](const fs::path& d) { return d / "real" / "." / "sub" / ".." / ""; }, "real"},
      {"a relative path",
       [](const fs::path& d) -> std::optional<fs::path> {
         const std::optional<fs::path> real = relative_to_current(d / "real");
         if (!real) return std::nullopt;
         return *real / "new";
       },
       "real/new"},
      {"names beyond ASCII",
       [](const fs::path& d) { return d / "real" / utf8_path("\xC3\xBC \xE6\x97\xA5"); },
       "real/\xC3\xBC \xE6\x97\xA5"},
      {"a link to a folder, the last component",
       [](const fs::path& d) -> std::optional<fs::path> {
         if (!test::make_directory_link(d / "real", d / "link")) return std::nullopt;
         return d / "link";
       },
       "real"},
      {"a link to a folder, with a missing tail",
       [](const fs::path& d) -> std::optional<fs::path> {
         if (!test::make_directory_link(d / "real", d / "link")) return std::nullopt;
         return d / "link" / "new";
       },
       "real/new"},
      // Where it would lead is unknown, so the link stays as it is named.
      {"a dangling link",
       [](const fs::path& d) -> std::optional<fs::path> {
         if (!make_file_link(d / "missing", d / "link")) return std::nullopt;
         return d / "link";
       },
       "link"},
      {"a loop of links",
       [](const fs::path& d) -> std::optional<fs::path> {
         // Unlike a dangling link, a loop is a failure, which the empty expected text stands for.
         if (!make_file_link("loop", d / "loop")) return std::nullopt;
         return d / "loop" / "x";
       },
       ""},
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(dir / "real" / "sub");
    const std::optional<fs::path> path = c.make(dir.path());
    if (!path) {
      std::cout << "skipped, this system cannot make it: " << c.name << "\n";
      continue;
    }
    if (c.expected.empty()) {
      try {
        resolved_path(*path, "Cannot check");
        // Reached only if resolved_path returned, which would mean that the loop went unnoticed.
        ADD_FAILURE() << "resolved";
      } catch (const PlatformError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot check: ", 0), 0u) << e.what();
      }
      continue;
    }
    // The temporary folder may itself be reached through a link, so the expected path starts from
    // its canonical form.
    EXPECT_EQ(resolved_path(*path), fs::canonical(dir.path()) / utf8_path(c.expected));
  }
  // The empty path is the current folder.
  EXPECT_EQ(resolved_path(""), fs::canonical(fs::current_path()));
}

TEST(TreeAbsolutePath, IsLexicalAndKeepsLinks) {
  TempDir dir;
  fs::create_directory(dir / "real");
  const fs::path base = dir.path();
  // Neither "a" nor "b" exists, so this has to work on the names alone: "." goes, "b/.." cancels
  // out, and the trailing separator is dropped, leaving "a".
  EXPECT_EQ(absolute_path(base / "a" / "." / "b" / ".." / ""), base / "a");
  if (const std::optional<fs::path> relative = relative_to_current(base / "a")) {
    EXPECT_EQ(absolute_path(*relative), base / "a");
  }
  // The empty path stands for the current folder, here without canonical form.
  EXPECT_EQ(absolute_path(""), fs::current_path());
  if (test::make_directory_link(base / "real", base / "link")) {
    // The link stays in the path, where resolved_path would have replaced it with "real".
    EXPECT_EQ(absolute_path(base / "link" / "x"), base / "link" / "x");
  }
}

}  // namespace
}  // namespace gr
