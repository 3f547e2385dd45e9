// A few threads that work through a list of items as if one thread did them in list order:
// items are claimed in order, their outcomes are delivered in order, and the first failure in
// that order ends the work. Used wherever files are hashed or unpacked on more than one core
// while the user must see the failure a one-by-one run would show.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace gr {

// Thrown by the work of an item that no longer matters (an earlier item failed, or the owner
// stopped), to end it early; the pool swallows it.
struct Abandoned {};

// How an OrderedPool claims items.
struct PoolLimits {
  // How much work (in any unit, for instance listed bytes) an item stands for.
  std::function<std::uint64_t(std::size_t index)> weight;
  // Threads claim consecutive items together up to this weight (at least one item), so
  // that small items cost one hand-over per batch, not one each.
  std::uint64_t batch_weight = 0;
  // How far the claimed items may run ahead of the item the owner waits for in `take`;
  // unbounded when 0. Bounds the work done for nothing when the owner stops.
  std::uint64_t ahead_weight = 0;
  // Once this returns true, nothing beyond the awaited item is claimed.
  std::function<bool()> hold_back;
};

class OrderedPool {
 public:
  // Does item `index` on thread number `worker` (0 to threads - 1, for resources a thread
  // keeps to itself); a failure is thrown.
  using Work = std::function<void(std::size_t index, unsigned worker)>;

  using Limits = PoolLimits;

  // A pool of `threads` threads (at least one) for items 0 to count - 1, started by the first
  // `take` or `finish`, so that `work` may refer to the pool once it is made. When
  // `with_owner`, the owner's own thread is worker 0 while it waits in `finish` and only
  // threads - 1 start.
  OrderedPool(std::size_t count, unsigned threads, Work work, Limits limits = {},
              bool with_owner = false);
  // Abandons every item still running or unclaimed and waits for the threads.
  ~OrderedPool();
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;

  // Waits for item `index` and rethrows its failure; items must be taken in order. Once an
  // item has failed, no item after it is done.
  void take(std::size_t index);

  // Waits for every item (working on them on this thread too when the pool was made
  // `with_owner`) and rethrows the first failure in list order.
  void finish();

  // Whether item `index` no longer matters; long work tests it per chunk and throws
  // Abandoned. Safe from any thread.
  bool abandoned(std::size_t index) const { return index >= end_.load(std::memory_order_relaxed); }

  // Stops the pool: running items are abandoned, nothing more is claimed.
  void stop();

 private:
  void start();
  void work(unsigned worker);
  bool may_claim() const;

  const std::size_t count_;
  const bool with_owner_;
  Work work_;
  Limits limits_;
  std::mutex mutex_;
  std::condition_variable wake_workers_;
  std::condition_variable done_;
  std::vector<bool> done_items_;
  std::size_t done_prefix_ = 0;   // items 0 to done_prefix_ - 1 are all done
  unsigned idle_ = 0;             // threads waiting for an item to claim
  std::size_t next_ = 0;          // the next item to claim
  std::size_t taken_ = 0;         // the item the owner waits for or has taken last
  std::uint64_t ahead_ = 0;       // weight claimed but not yet taken
  std::atomic<std::size_t> end_;  // the first failed item, or count_; 0 once stopped
  std::exception_ptr failure_;    // the failure of item end_
  bool stopping_ = false;
  const unsigned thread_count_;
  bool started_ = false;  // owner's thread only
  std::vector<std::thread> threads_;
};

}  // namespace gr
