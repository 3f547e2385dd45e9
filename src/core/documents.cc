#include "core/documents.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/failures.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/line_ends.h"
#include "core/package_paths.h"
#include "core/random_name.h"
#include "core/tree.h"
#include "platform/disk.h"
#include "platform/file_lock.h"
#include "platform/files.h"

namespace gr {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

[[noreturn]] void invalid_document(const fs::path& file, std::string_view description) {
  throw ValidationError(
      clean_utf8("Invalid JSON document: " + utf8_text(file) + "\n" + std::string(description)));
}

void append_hex4(std::string& out, std::uint32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += LOWER_HEX[(unit >> shift) & 0xF];
}

}  // namespace

void append_json_string(std::string& out, const std::string& text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const std::int32_t cp = decode_utf8(text, i);
    if (cp < 0)
      throw ValidationError("Text that is not valid UTF-8 cannot be written to a document");
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      default:
        break;
    }
    if (cp >= 0x20 && cp <= 0x7E) {
      out += static_cast<char>(cp);
    } else if (cp <= 0xFFFF) {
      append_hex4(out, static_cast<std::uint32_t>(cp));
    } else {
      const std::uint32_t v = static_cast<std::uint32_t>(cp) - 0x10000;
      append_hex4(out, 0xD800 + (v >> 10));
      append_hex4(out, 0xDC00 + (v & 0x3FF));
    }
  }
  out += '"';
}

namespace {

// The library would write a binary value as an object of its bytes; no document holds one.
void refuse_binary(const Json& value) {
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* item = pending.back();
    pending.pop_back();
    if (item->is_binary()) throw GenericFailure("A document cannot hold binary data");
    if (item->is_structured())
      for (const Json& child : *item) pending.push_back(&child);
  }
}

// Removes a temporary file unless the work that needed it completed.
class TemporaryFile {
 public:
  explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (armed_) {
      std::error_code ignored;
      platform::disk().remove(path_, ignored);
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  void keep() { armed_ = false; }

 private:
  fs::path path_;
  bool armed_ = true;
};

// Deeper documents are refused before parsing: the library copies and destroys values
// recursively, and the text form grows with the square of the depth.
constexpr std::size_t kMaxDepth = MAX_DEPTH;

// A number as the message shows it: a huge one is shortened.
std::string shown_number(std::string_view number) {
  constexpr std::size_t kShown = 40;
  if (number.size() <= kShown) return std::string(number);
  return std::string(number.substr(0, kShown)) + "...";
}

// Whether the digits (no sign, no leading zeros) are at most `limit`, the largest whole
// number the library keeps exactly on that side of zero.
bool fits(std::string_view digits, std::string_view limit) {
  return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
}

// The checks of a document's text before it is parsed, fed in pieces of any size: the text
// is UTF-8, starts with no (second) byte-order mark and holds no NUL byte, nests at most
// kMaxDepth levels and holds no whole number beyond 64 bits (which the library would silently
// turn into floating point). A fault of an earlier kind in that list is reported before one of
// a later kind wherever the two stand in the text, and within a kind the first in the text.
class TextChecks {
 public:
  explicit TextChecks(const fs::path& file) : file_(file) {}

  void feed(std::string_view piece) {
    if (head_.size() < kBom.size()) head_.append(piece.substr(0, kBom.size() - head_.size()));
    if (!nul_ && piece.find('\0') != std::string_view::npos) nul_ = true;
    if (!not_utf8_) check_utf8(piece);
    if (!structure_fault_) check_structure(piece);
  }

  // Throws the fault to report, if any, once every piece has been fed.
  void finish() {
    if (!utf8_carry_.empty()) not_utf8_ = true;  // the text ends inside a sequence
    if (!structure_fault_ && !number_.empty()) check_number();
    if (not_utf8_) invalid_document(file_, "The text is not valid UTF-8.");
    // The parser would skip a second byte-order mark and stop at a NUL byte as if the text
    // ended there; neither belongs in a document.
    if (head_ == kBom) invalid_document(file_, "The text starts with a second byte-order mark.");
    if (nul_) invalid_document(file_, "The text holds a NUL byte.");
    if (structure_fault_) invalid_document(file_, *structure_fault_);
  }

 private:
  // The length of the sequence that `lead` starts, or 1 for a byte that starts none (which the
  // decoder then refuses).
  static std::size_t sequence_length(char lead) {
    const auto byte = static_cast<unsigned char>(lead);
    if (byte >= 0xC0 && byte < 0xE0) return 2;
    if (byte >= 0xE0 && byte < 0xF0) return 3;
    if (byte >= 0xF0 && byte < 0xF8) return 4;
    return 1;
  }

  // Sequences may be cut between pieces: the cut one waits in utf8_carry_ for its rest.
  void check_utf8(std::string_view piece) {
    if (!utf8_carry_.empty()) {
      const std::size_t wanted = sequence_length(utf8_carry_.front()) - utf8_carry_.size();
      const std::size_t taken = std::min(wanted, piece.size());
      utf8_carry_.append(piece.substr(0, taken));
      piece.remove_prefix(taken);
      if (taken < wanted) return;
      if (!valid_utf8(utf8_carry_)) not_utf8_ = true;
      utf8_carry_.clear();
      if (not_utf8_) return;
    }
    // A sequence that the piece's end cuts starts at one of its last three bytes.
    std::size_t whole = piece.size();
    for (std::size_t back = 1; back <= 3 && back <= piece.size(); ++back) {
      const char c = piece[piece.size() - back];
      if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;  // a continuation byte
      if (sequence_length(c) > back) whole = piece.size() - back;
      break;
    }
    if (!valid_utf8(piece.substr(0, whole))) {
      not_utf8_ = true;
      return;
    }
    utf8_carry_.assign(piece.substr(whole));
  }

  // One pass over the text outside strings.
  void check_structure(std::string_view piece) {
    for (const char c : piece) {
      if (!number_.empty()) {
        if (std::string_view("0123456789+-.eE").find(c) != std::string_view::npos) {
          number_ += c;
          continue;
        }
        if (!check_number()) return;
      }
      if (in_string_) {
        if (escaped_)
          escaped_ = false;
        else if (c == '\\')
          escaped_ = true;
        else if (c == '"')
          in_string_ = false;
      } else if (c == '"') {
        in_string_ = true;
      } else if (c == '[' || c == '{') {
        if (++depth_ > kMaxDepth) {
          structure_fault_ = "The document is nested too deeply (more than " +
                             std::to_string(kMaxDepth) + " levels).";
          return;
        }
      } else if (c == ']' || c == '}') {
        if (depth_ > 0) --depth_;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        number_ += c;
      }
    }
  }

  // Checks the number that has just ended; false when it is a fault.
  bool check_number() {
    const std::string number = std::exchange(number_, {});
    if (number.find_first_of(".eE") != std::string::npos) return true;
    const bool negative = number.front() == '-';
    std::string_view digits = std::string_view(number).substr(negative ? 1 : 0);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
      return true;  // not a number; the parser describes the fault
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    if (fits(digits, negative ? "9223372036854775808" : "18446744073709551615")) return true;
    structure_fault_ = "The whole number " + shown_number(number) +
                       " is too large: whole numbers must fit in 64 bits.";
    return false;
  }

  const fs::path& file_;
  std::string head_;  // the first bytes, up to a byte-order mark's length
  bool nul_ = false;
  bool not_utf8_ = false;
  std::string utf8_carry_;
  std::optional<std::string> structure_fault_;
  std::size_t depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  std::string number_;  // a number's text so far; it may go on in the next piece
};

// Parses text that TextChecks has accepted, from any range of characters.
template <typename Iterator>
Json parse_checked(const fs::path& file, Iterator first, Iterator last,
                   const Json::parser_callback_t& callback) {
  try {
    return Json::parse(first, last, callback);
  } catch (const Json::out_of_range& e) {
    // The only range fault of parsing: a number beyond what a double can hold.
    std::string_view description = e.what();
    const std::size_t open = description.find('\'');
    const std::size_t close = description.rfind('\'');
    if (open >= close) invalid_document(file, "A number is out of range.");
    invalid_document(file, "The number " +
                               shown_number(description.substr(open + 1, close - open - 1)) +
                               " is out of range.");
  } catch (const Json::parse_error& e) {
    std::string_view description = e.what();
    if (!description.empty() && description.front() == '[') {
      const std::size_t end = description.find("] ");
      if (end != std::string_view::npos) description.remove_prefix(end + 2);
    }
    invalid_document(file, description);
  }
}

Json parse_document(const fs::path& file, std::string_view text) {
  TextChecks checks(file);
  checks.feed(text);
  checks.finish();
  return parse_checked(file, text.begin(), text.end(), nullptr);
}

// How much of a document file is read at a time.
constexpr std::size_t kPiece = 65536;

// An open file read a piece at a time, for the parser: an input iterator over its bytes. The
// parser compares the iterator with the end before each character, so the comparison is a
// pointer test that refills the piece only when it is used up.
class FilePieces {
 public:
  explicit FilePieces(platform::File& file) : file_(file), piece_(kPiece) {}

  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    Iterator() = default;  // the end
    explicit Iterator(FilePieces* source) : source_(source) {}

    const char& operator*() const { return *source_->at_; }
    Iterator& operator++() {
      ++source_->at_;
      return *this;
    }
    // Only comparisons with the end are meaningful, which is all the parser makes.
    friend bool operator==(const Iterator& a, const Iterator& b) {
      return a.at_end() == b.at_end();
    }

   private:
    bool at_end() const {
      return !source_ || (source_->at_ == source_->end_ && !source_->refill());
    }
    FilePieces* source_ = nullptr;
  };

  Iterator begin() { return Iterator(this); }
  static Iterator end() { return Iterator(); }

 private:
  bool refill() {
    const std::size_t n = file_.read(piece_.data(), piece_.size());
    at_ = piece_.data();
    end_ = at_ + n;
    return n > 0;
  }

  platform::File& file_;
  std::vector<char> piece_;
  const char* at_ = nullptr;
  const char* end_ = nullptr;
};

// A document file, a leading byte-order mark passed over, parsed with `callback`. The file is
// read twice through one open handle, a piece at a time: once for the checks of its whole
// text, whose faults come before the parser's, then for the parse. A long file list never
// stands whole in memory as text. `checked_bytes`, where given, gets the size of the file that
// was checked before the parse starts.
Json read_document(const fs::path& file, const Json::parser_callback_t& callback,
                   std::uint64_t* checked_bytes = nullptr) {
  platform::File input = platform::File::open_read(file);
  std::vector<char> piece(kPiece);
  // The first bytes, up to a byte-order mark's length, even where a read gives fewer.
  std::size_t held = 0;
  while (held < kBom.size()) {
    const std::size_t n = input.read(piece.data() + held, piece.size() - held);
    if (n == 0) break;
    held += n;
  }
  const std::size_t text_start =
      std::string_view(piece.data(), held).substr(0, kBom.size()) == kBom ? kBom.size() : 0;
  TextChecks checks(file);
  checks.feed(std::string_view(piece.data() + text_start, held - text_start));
  std::uint64_t bytes = held;
  for (;;) {
    const std::size_t n = input.read(piece.data(), piece.size());
    if (n == 0) break;
    bytes += n;
    checks.feed(std::string_view(piece.data(), n));
  }
  checks.finish();
  if (checked_bytes) *checked_bytes = bytes;

  input.seek(text_start);
  FilePieces pieces(input);
  return parse_checked(file, pieces.begin(), FilePieces::end(), callback);
}

}  // namespace

Json read(const fs::path& file) {
  return read_document(file, nullptr);
}

Json read_listing(const fs::path& file, std::string_view list, const ListReader& reader) {
  // The parser reports the top-level object's members at depth 1 and their elements at depth 2.
  using Event = Json::parse_event_t;
  bool in_object = false;
  bool in_list = false;
  std::string member;
  std::uint64_t document_bytes = 0;
  return read_document(
      file,
      [&](int depth, Event event, Json& parsed) {
        if (depth == 0) {
          if (event == Event::object_start) in_object = true;
        } else if (depth == 1) {
          if (event == Event::key && in_object) {
            member = parsed.get<std::string>();
          } else if (event == Event::array_start) {
            in_list = in_object && member == list;
            if (in_list) reader.start(document_bytes);
          } else if (event == Event::array_end) {
            in_list = false;
          }
        } else if (depth == 2 && in_list &&
                   (event == Event::value || event == Event::object_end ||
                    event == Event::array_end)) {
          reader.element(std::move(parsed));
          return false;  // not kept
        }
        return true;
      },
      &document_bytes);
}

Json read_plain(const fs::path& file) {
  const std::string bytes = read_bytes(file);
  if (std::string_view(bytes).substr(0, kBom.size()) == kBom)
    invalid_document(file, "The text starts with a byte-order mark.");
  return parse_document(file, bytes);
}

Json read_object(const fs::path& file) {
  Json value = read(file);
  if (!value.is_object())
    throw GenericFailure(clean_utf8("Document is not a JSON object: " + utf8_text(file)));
  return value;
}

std::string read_bytes(const fs::path& file) {
  platform::File input = platform::File::open_read(file);
  std::string text;
  // Room for the whole file at once where its size is known: a long file list is not copied
  // over and over as the text grows.
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (!ec && size < text.max_size()) text.reserve(static_cast<std::size_t>(size));
  char buffer[65536];
  for (;;) {
    const std::size_t n = input.read(buffer, sizeof buffer);
    if (n == 0) break;
    text.append(buffer, n);
  }
  return text;
}

std::size_t nesting_depth(const Json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    const auto [item, depth] = pending.back();
    pending.pop_back();
    if (!item->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const Json& child : *item) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

std::string document_text(const Json& value) {
  refuse_binary(value);
  std::string text;
  try {
    // ASCII only: every other character is a \u escape, so the only line ends in the text are
    // the layout's own.
    text = value.dump(2, ' ', true);
  } catch (const Json::type_error&) {
    throw ValidationError("Text that is not valid UTF-8 cannot be written to a document");
  }
  return with_line_ends(text + '\n');
}

namespace {

void append_canonical(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      // std::string compares bytes as unsigned, which for UTF-8 is code point order.
      std::vector<const std::string*> names;
      for (const auto& item : value.items()) names.push_back(&item.key());
      std::sort(names.begin(), names.end(),
                [](const std::string* a, const std::string* b) { return *a < *b; });
      out += '{';
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        append_json_string(out, *names[i]);
        out += ": ";
        append_canonical(out, value.at(*names[i]));
      }
      out += '}';
      break;
    }
    case Json::value_t::array:
      out += '[';
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i) out += ", ";
        append_canonical(out, value[i]);
      }
      out += ']';
      break;
    case Json::value_t::string:
      append_json_string(out, value.get_ref<const std::string&>());
      break;
    default:
      out += value.dump();
  }
}

}  // namespace

std::string canonical_text(const Json& value) {
  std::string out;
  append_canonical(out, value);
  return out;
}

bool same_json(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& item : a.items()) {
      const auto other = b.find(item.key());
      if (other == b.end() || !same_json(item.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_json(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

namespace {
constexpr std::size_t kTemporaryRandom = 8;
}  // namespace

bool is_temporary_of(const std::string& candidate, const std::string& name) {
  const std::string_view text = candidate;
  const std::size_t length = name.size() + 1 + kTemporaryRandom + 4;
  if (text.size() != length || !text.starts_with(name) || !text.ends_with(".tmp") ||
      text[name.size()] != '.')
    return false;
  const std::string_view random = text.substr(name.size() + 1, kTemporaryRandom);
  return random.find_first_not_of(NAME_CHARACTERS) == std::string_view::npos;
}

namespace {

// Temporary files of `target` left by a write that was killed before its rename.
void remove_leftover_temporaries(const fs::path& target) {
  const std::string name = utf8_text(target.filename());
  std::error_code ec;
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (is_temporary_of(utf8_text(it->path().filename()), name) &&
        it->symlink_status(ec).type() == fs::file_type::regular)
      leftovers.push_back(it->path());
  }
  // Best effort: the write itself has succeeded, and a leftover is never read.
  for (const fs::path& leftover : leftovers) platform::disk().remove(leftover, ec);
}

}  // namespace

void write_whole(const fs::path& file, const std::function<void(platform::File&)>& fill,
                 Placement placement, const std::function<void(const fs::path&)>& check) {
  const fs::path target = fs::absolute(file);
  const fs::path folder = target.parent_path();
  create_folders(folder);

  platform::File output;
  fs::path temporary;
  for (int attempt = 0;; ++attempt) {
    fs::path name = target.filename();
    // Appended piece by piece: GCC 12 takes `"." + std::string&&` for an overlapping copy
    // (-Wrestrict) in optimised builds.
    name += ".";
    name += random_text(kTemporaryRandom, NAME_CHARACTERS);
    name += ".tmp";
    temporary = folder / name;
    try {
      output = platform::disk().create(temporary, true);
      break;
    } catch (const PlatformError& e) {
      if (e.code() != std::errc::file_exists || attempt == 15) throw;
    }
  }
  // A failed write must not leave a stray temporary file beside the document.
  TemporaryFile guard(temporary);
  fill(output);
  platform::disk().sync(output);
  output.close();
  if (check) check(temporary);

  try {
    platform::disk().rename(temporary, target, placement == Placement::replace);
  } catch (const PlatformError& e) {
    throw_platform(placement == Placement::replace ? "Cannot replace file" : "Cannot create file",
                   target, e.code());
  }
  guard.keep();
  platform::disk().sync_folder(folder);
  remove_leftover_temporaries(target);
}

void write_whole(const fs::path& file, std::string_view content, Placement placement) {
  write_whole(
      file,
      [&](platform::File& output) {
        platform::disk().write(output, content.data(), content.size());
      },
      placement);
}

void atomic(const fs::path& file, const Json& value) {
  // What `read` would refuse is never written; the bound also keeps the text small.
  if (nesting_depth(value) > MAX_DEPTH)
    throw GenericFailure(clean_utf8("A document nested more than " + std::to_string(MAX_DEPTH) +
                                    " levels cannot be written: " + utf8_text(fs::absolute(file))));
  const std::string text = document_text(value);
  write_whole(file, text, Placement::replace);
}

struct Lock::Held {
  explicit Held(const fs::path& path) : file(path) {}
  platform::LockFile file;
};

Lock::Lock(const fs::path& lock_file) {
  const fs::path absolute = fs::absolute(lock_file);
  const fs::path folder = absolute.parent_path();
  create_folders(folder);
  const fs::path path = safe(folder, utf8_text(absolute.filename()));
  auto held = std::make_unique<Held>(path);
  if (!platform::disk().lock(held->file, path))
    throw ValidationError("Another setup or game session is using this folder");
  held_ = std::move(held);
}

Lock::~Lock() = default;

std::intptr_t Lock::handle() const {
  return held_->file.handle();
}

}  // namespace gr
