/*
 * Reads the record's JSON file into a struct. Each member goes through one lookup that checks
 * presence and type before conversion, so a bad record fails with the member and the file named.
 */
#include "core/kit/embedded_record.h"

#include "base/failures.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/documents.h"

namespace gr::bundled_kit {

EmbeddedKitRecord read_record(const fs::path& metadata) {
  const Json record = read_plain(metadata);
  if (!record.is_object())
    throw GenericFailure("The embedded kit record is not a JSON object: " + utf8_text(metadata));
  // The returned reference points into `record`, so it is good only while that lives.
  const auto member = [&](const char* name, bool (Json::*is_type)() const noexcept,
                          const char* type) -> const Json& {
    const auto it = record.find(name);
    if (it == record.end())
      throw GenericFailure(std::string("Missing member \"") + name + "\": " + utf8_text(metadata));
    // Calls the type test passed in: a "max_path" of -1 or 2.5 is present but not unsigned, and
    // fails here.
    if (!((*it).*is_type)())
      throw GenericFailure(std::string("Member \"") + name + "\" must be " + type + ": " +
                           utf8_text(metadata));
    return *it;
  };
  EmbeddedKitRecord result;
  result.archive_sha256 = member("archive_sha256", &Json::is_string, "a text").get<std::string>();
  result.kit_sha256 = member("kit_sha256", &Json::is_string, "a text").get<std::string>();
  // A whole number that is not negative: the parser keeps those as unsigned integers.
  result.max_path = member("max_path", &Json::is_number_unsigned, "a whole number from 0 up")
                        .get<std::uint64_t>();
  return result;
}

}  // namespace gr::bundled_kit
