#include "core/random_name.h"

#include <random>

namespace gr {

std::string random_text(std::size_t length, std::string_view alphabet) {
  // One generator per thread, seeded by the system: names only need to be unlikely to
  // collide, and every creation that uses them is exclusive anyway.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string text(length, '\0');
  for (char& c : text) c = alphabet[pick(engine)];
  return text;
}

}  // namespace gr
