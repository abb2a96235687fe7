// The virtual clock: events in deadline order, and onlookers that run in time order without
// being deadlines, so that watching a run cannot change it.
#include "core/clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sim {
namespace {

TEST(Clock, OnlookersRunInTimeOrderButAreNoDeadline) {
  Clock clock;
  std::vector<std::string> order;
  clock.observe_in(5, [&] { order.push_back("onlooker at 5"); });
  EXPECT_FALSE(clock.has_pending());
  EXPECT_EQ(clock.next_deadline(), UINT64_MAX) << "an idle skip or a sleep must not stop for an onlooker";

  clock.schedule_at(5, [&] { order.push_back("event at 5"); });
  clock.schedule_at(3, [&] { order.push_back("event at 3"); });
  clock.schedule_at(8, [&] { order.push_back("event at 8"); });
  EXPECT_EQ(clock.next_deadline(), 3u);
  clock.advance_to(7);
  const std::vector<std::string> expected = {"event at 3", "onlooker at 5", "event at 5"};
  EXPECT_EQ(order, expected) << "time order; a tie in the order of scheduling";
  EXPECT_EQ(clock.now(), 7u);
  EXPECT_EQ(clock.next_deadline(), 8u);
}

TEST(Clock, CancelledOnlookerDoesNotRun) {
  Clock clock;
  bool ran = false;
  Clock::EventId id = clock.observe_in(2, [&] { ran = true; });
  clock.cancel(id);
  clock.advance_to(10);
  EXPECT_FALSE(ran);
  EXPECT_EQ(clock.now(), 10u);
}

}  // namespace
}  // namespace sim
