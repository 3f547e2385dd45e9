#include "core/ordered_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace gr {
namespace {

struct Failure : std::runtime_error {
  explicit Failure(std::size_t item)
      : std::runtime_error("item " + std::to_string(item)), index(item) {}
  std::size_t index;
};

// How a pool is shaped: threads, batch weight, whether the owner works too.
struct Shape {
  const char* name;
  unsigned threads;
  std::uint64_t batch_weight;
  bool with_owner;
};

class OrderedPoolShapes : public ::testing::TestWithParam<Shape> {};

const Shape kShapes[] = {
    {"OneThread", 1, 0, false},          {"TwoThreads", 2, 0, false},
    {"FourThreadsBatches", 4, 7, false}, {"EightThreadsLargeBatches", 8, 100, false},
    {"OwnerAndThree", 4, 3, true},
};

// Waits, without a clock, until `done` holds: the tests order events between threads by what
// the threads have done, never by time.
template <typename Done>
void wait_until(Done&& done) {
  while (!done()) std::this_thread::yield();
}

TEST_P(OrderedPoolShapes, EveryItemIsDoneOnceAndDeliveredInOrder) {
  const Shape shape = GetParam();
  constexpr std::size_t kItems = 1000;
  std::vector<std::atomic<int>> runs(kItems);
  std::atomic<unsigned> highest_worker{0};
  OrderedPool::Limits limits;
  limits.weight = [](std::size_t i) { return std::uint64_t{1} + i % 5; };
  limits.batch_weight = shape.batch_weight;
  OrderedPool pool(
      kItems, shape.threads,
      [&](std::size_t i, unsigned worker) {
        ++runs[i];
        unsigned seen = highest_worker.load();
        while (worker > seen && !highest_worker.compare_exchange_weak(seen, worker)) {
        }
      },
      limits, shape.with_owner);
  if (shape.with_owner) {
    pool.finish();
  } else {
    for (std::size_t i = 0; i < kItems; ++i) {
      pool.take(i);
      // Delivered in order: the item handed over has been done.
      EXPECT_EQ(runs[i].load(), 1) << i;
    }
  }
  for (std::size_t i = 0; i < kItems; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  EXPECT_LT(highest_worker.load(), shape.threads);
}

TEST_P(OrderedPoolShapes, TheFirstFailureInListOrderIsReportedAndLaterItemsAreAbandoned) {
  const Shape shape = GetParam();
  constexpr std::size_t kItems = 200;
  constexpr std::size_t kEarly = 40;  // fails only once the later failure has happened
  constexpr std::size_t kLate = 41;
  std::atomic<bool> late_failed{false};
  OrderedPool::Limits limits;
  // The early item ends its batch, so that another thread can claim the late one.
  limits.weight = [](std::size_t i) { return i == kEarly ? std::uint64_t{1000} : 1; };
  limits.batch_weight = shape.batch_weight;
  OrderedPool pool(
      kItems, shape.threads,
      [&](std::size_t i, unsigned) {
        if (i == kLate) {
          late_failed = true;
          throw Failure(i);
        }
        if (i == kEarly) {
          // With more than one thread the later item fails first; alone, it never runs.
          if (shape.threads > 1 && !shape.with_owner)
            wait_until([&] { return late_failed.load(); });
          throw Failure(i);
        }
      },
      limits, shape.with_owner);
  try {
    if (shape.with_owner) {
      pool.finish();
    } else {
      for (std::size_t i = 0; i < kItems; ++i) pool.take(i);
    }
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.index, kEarly);
  }
  EXPECT_TRUE(pool.abandoned(kEarly));
  EXPECT_FALSE(pool.abandoned(kEarly - 1));
}

INSTANTIATE_TEST_SUITE_P(Shapes, OrderedPoolShapes, ::testing::ValuesIn(kShapes),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(OrderedPool, WorkInProgressSeesItselfAbandonedWhenAnEarlierItemFails) {
  std::atomic<bool> long_item_started{false};
  std::atomic<bool> long_item_saw_abandon{false};
  {
    OrderedPool* self = nullptr;
    OrderedPool pool(2, 2, [&](std::size_t i, unsigned) {
      if (i == 1) {
        long_item_started = true;
        wait_until([&] { return self->abandoned(1); });
        long_item_saw_abandon = true;
        throw Abandoned{};
      }
      wait_until([&] { return long_item_started.load(); });
      throw Failure(0);
    });
    self = &pool;
    EXPECT_THROW(pool.take(0), Failure);
    // The failure of item 0 alone ends item 1, before the pool is stopped.
    wait_until([&] { return long_item_saw_abandon.load(); });
  }
  EXPECT_TRUE(long_item_saw_abandon.load());
}

TEST(OrderedPool, ClaimsRunNoFurtherAheadOfTheAwaitedItemThanTheLimit) {
  constexpr std::size_t kItems = 100;
  std::atomic<std::size_t> taken{0};
  std::atomic<bool> too_far{false};
  OrderedPool::Limits limits;
  limits.weight = [](std::size_t) { return std::uint64_t{10}; };
  limits.ahead_weight = 30;  // the awaited item and two more
  OrderedPool pool(
      kItems, 4,
      [&](std::size_t i, unsigned) {
        // The pool may await one item more than `taken` says yet.
        if (i > taken.load() + 3) too_far = true;
      },
      limits);
  for (std::size_t i = 0; i < kItems; ++i) {
    pool.take(i);
    taken = i + 1;
  }
  EXPECT_FALSE(too_far.load());
}

TEST(OrderedPool, NothingBeyondTheAwaitedItemIsClaimedOnceHeldBack) {
  std::atomic<bool> hold{false};
  std::atomic<std::size_t> highest{0};
  OrderedPool::Limits limits;
  limits.hold_back = [&] { return hold.load(); };
  limits.weight = [](std::size_t) { return std::uint64_t{1}; };
  limits.ahead_weight = 1;  // one item at a time, so that the hold is seen at every claim
  OrderedPool pool(
      50, 2,
      [&](std::size_t i, unsigned) {
        std::size_t seen = highest.load();
        while (i > seen && !highest.compare_exchange_weak(seen, i)) {
        }
      },
      limits);
  pool.take(0);
  pool.take(1);
  hold = true;
  pool.take(2);
  const std::size_t reached = highest.load();
  pool.stop();
  EXPECT_LE(reached, 3u);
}

TEST(OrderedPool, TheDestructorEndsRunningWorkAndWaitsForIt) {
  std::atomic<bool> running{false};
  std::atomic<bool> ended{false};
  {
    OrderedPool* self = nullptr;
    OrderedPool pool(3, 2, [&](std::size_t i, unsigned) {
      if (i != 1) return;
      running = true;
      wait_until([&] { return self->abandoned(1); });
      ended = true;
    });
    self = &pool;
    pool.take(0);
    wait_until([&] { return running.load(); });
  }
  EXPECT_TRUE(ended.load());
}

}  // namespace
}  // namespace gr
