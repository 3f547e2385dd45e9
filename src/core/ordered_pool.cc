/*
 * Runs numbered items on several threads while the owner sees outcomes in list order. Workers
 * claim runs of consecutive items under `mutex_`, do them unlocked and record them under the lock
 * again; the owner collects with `take` or `finish`. `end_` is the shared cut-off: a failure
 * lowers it to its item, `stop` sets it to 0, and claims, waits and `abandoned` go by it.
 */
#include "core/ordered_pool.h"

#include <algorithm>
#include <utility>

namespace gr {

OrderedPool::OrderedPool(std::size_t count, unsigned threads, Work work, Limits limits,
                         bool with_owner)
    : count_(count),
      with_owner_(with_owner),
      work_(std::move(work)),
      limits_(std::move(limits)),
      done_items_(count),
      end_(count),
      thread_count_(std::max(1u, threads)) {}

void OrderedPool::start() {
  if (started_) return;
  started_ = true;
  try {
    for (unsigned worker = with_owner_ ? 1 : 0; worker < thread_count_; ++worker)
      threads_.emplace_back([this, worker] { work(worker); });
  } catch (...) {
    stop();
    // Joined before the vector is cleared, as destroying a joinable std::thread ends the process.
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    throw;
  }
}

OrderedPool::~OrderedPool() {
  stop();
  for (std::thread& thread : threads_) thread.join();
}

void OrderedPool::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    end_.store(0);
  }
  wake_workers_.notify_all();
  done_.notify_all();
}

bool OrderedPool::may_claim() const {
  if (next_ >= end_.load(std::memory_order_relaxed)) return false;
  // Tested before the limits: an awaited item heavier than `ahead_weight` must still be claimed,
  // or `take` would wait forever.
  if (next_ <= taken_) return true;  // the item the owner waits for
  if (limits_.hold_back && limits_.hold_back()) return false;
  if (limits_.ahead_weight == 0 || !limits_.weight) return true;
  // Subtracting rather than adding avoids overflow: with a limit of 100 and 70 ahead, weight 30
  // passes and 31 waits.
  const std::uint64_t weight = limits_.weight(next_);
  return weight <= limits_.ahead_weight && ahead_ <= limits_.ahead_weight - weight;
}

void OrderedPool::work(unsigned worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    wake_workers_.wait(lock, [&] { return stopping_ || may_claim() || next_ >= end_; });
    --idle_;
    if (stopping_ || next_ >= end_) return;
    // A batch of consecutive items, at least one, up to the batch weight.
    const std::size_t first = next_;
    std::uint64_t batch = 0;
    // With a batch weight of 10 and items of 4, up to three are claimed (12).
    do {
      const std::uint64_t weight = limits_.weight ? limits_.weight(next_) : 1;
      batch += weight;
      ahead_ += weight;
      ++next_;
    } while (batch < limits_.batch_weight && may_claim());
    const std::size_t last = next_;
    lock.unlock();

    std::size_t finished = first;
    std::exception_ptr failure;
    for (; finished < last && !abandoned(finished); ++finished) {
      try {
        work_(finished, worker);
      } catch (const Abandoned&) {
        break;
      } catch (...) {
        failure = std::current_exception();
        break;
      }
    }

    lock.lock();
    for (std::size_t i = first; i < finished; ++i) done_items_[i] = true;
    while (done_prefix_ < count_ && done_items_[done_prefix_]) ++done_prefix_;
    // Items before a failed one keep running, so an earlier failure can replace it: item 7 fails,
    // then item 4, and `end_` goes from 7 to 4.
    if (failure && finished < end_.load()) {
      end_.store(finished);
      failure_ = std::move(failure);
    }
    // The owner waits for one item at a time; wake it when this batch may hold it, or ended
    // the work.
    if (taken_ < last || done_prefix_ >= end_.load()) done_.notify_all();
    if (next_ >= end_.load() && idle_ > 0) wake_workers_.notify_all();
  }
}

void OrderedPool::take(std::size_t index) {
  start();
  std::unique_lock<std::mutex> lock(mutex_);
  taken_ = index;
  if (idle_ > 0) wake_workers_.notify_all();
  done_.wait(lock, [&] { return done_items_[index] || index >= end_.load(); });
  if (!done_items_[index]) {
    if (failure_ && index == end_.load()) std::rethrow_exception(failure_);
    throw Abandoned{};  // stopped: nothing to deliver
  }
  // `weight` must give the same value here as at the claim, or `ahead_` drifts.
  if (limits_.weight)
    ahead_ -= limits_.weight(index);
  else
    --ahead_;
  taken_ = index + 1;
  if (idle_ > 0) wake_workers_.notify_all();
}

void OrderedPool::finish() {
  start();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    taken_ = count_;  // no item is awaited alone: the limits on running ahead are off
  }
  wake_workers_.notify_all();
  if (with_owner_) work(0);
  std::unique_lock<std::mutex> lock(mutex_);
  // This thread found nothing left to claim, but others may still be busy with their batches.
  done_.wait(lock, [&] { return done_prefix_ >= end_.load(); });
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace gr
