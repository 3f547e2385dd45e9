// Which stop points a crash sweep tries, shared by the in-process sweep and the LD_PRELOAD
// crash driver so that both sample a run alike.
#pragma once

#include <algorithm>
#include <cstddef>
#include <set>
#include <vector>

namespace gr::test {

// The stop points (1-based operation numbers) for `sample` points per run: every operation
// when `sample` is 0 or covers them all; otherwise `sample` points spread evenly over the run,
// and as many again right after renames, where a stop leaves the most interesting state.
// `Operation` has `what` (the operation's name) and `number` (its 1-based place).
template <typename Operation>
std::vector<long> sample_points(const std::vector<Operation>& operations, long sample) {
  const long count = static_cast<long>(operations.size());
  std::set<long> chosen;
  if (sample <= 0 || sample >= count) {
    for (long i = 1; i <= count; ++i) chosen.insert(i);
    return {chosen.begin(), chosen.end()};
  }
  for (long i = 0; i < sample; ++i)
    chosen.insert(1 + (sample == 1 ? 0 : i * (count - 1) / (sample - 1)));
  std::vector<long> after_rename;
  for (const Operation& op : operations)
    if (op.what == "rename" && op.number < count) after_rename.push_back(op.number + 1);
  const long renames = static_cast<long>(after_rename.size());
  const long take = std::min(sample, renames);
  for (long i = 0; i < take; ++i)
    chosen.insert(after_rename[static_cast<std::size_t>(i * renames / take)]);
  return {chosen.begin(), chosen.end()};
}

}  // namespace gr::test
