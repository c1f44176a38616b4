/*
 * Tests the channel's blocking, disconnection, timeouts, many-producer delivery and notify hook.
 * Sends return an optional that holds the value when it was refused, so an empty result means
 * success. Sender copies count as separate senders, and the receiver sees a disconnect only when
 * the last is gone and the queue is empty. The tests therefore drop senders explicitly by moving
 * them into a short scope.
 */
#include "ve/base/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <variant>
#include <vector>

using namespace std::chrono_literals;
using ve::base::Channel;
using ve::base::RecvError;

TEST(Channel, BoundedSendBlocksUntilReceiverMakesRoom) {
  auto [tx, rx] = Channel<int>::bounded(2);
  ASSERT_FALSE(tx.send(1));
  ASSERT_FALSE(tx.send(2));
  EXPECT_TRUE(tx.try_send(3).has_value()) << "a full channel refuses try_send";

  std::atomic<bool> sent{false};
  // The thread gets its own copy of the sender and blocks on the third value, because two already
  // fill the channel.
  std::thread producer([&, tx = tx] {
    tx.send(3);
    sent = true;
  });
  // The pause gives the producer time to reach send; without it the next check could pass before
  // the thread had even started.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(sent) << "send on a full bounded channel must block";
  // Taking 1 frees the slot that the producer waits for, so this must come before the join or the
  // test would hang.
  EXPECT_EQ(std::get<int>(rx.try_recv()), 1);
  producer.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(*rx.recv(), 2);
  EXPECT_EQ(*rx.recv(), 3);
}

TEST(Channel, DisconnectFromEitherSide) {
  {
    auto [tx, rx] = Channel<std::string>::unbounded();
    tx.send("last words");
    auto tx2 = tx;
    { auto drop = std::move(tx); }
    EXPECT_EQ(std::get<std::string>(rx.try_recv()), "last words") << "queued values outlive their sender";
    EXPECT_EQ(std::get<RecvError>(rx.try_recv()), RecvError::Empty) << "one sender still alive";
    { auto drop = std::move(tx2); }
    EXPECT_EQ(std::get<RecvError>(rx.try_recv()), RecvError::Disconnected);
    EXPECT_FALSE(rx.recv().has_value());
  }
  {
    auto [tx, rx] = Channel<int>::bounded(1);
    ASSERT_FALSE(tx.send(1));
    // The capacity of 1 is used up, so this send waits until the close and then hands its value
    // back.
    std::thread blocked([tx = tx] { EXPECT_EQ(tx.send(2), std::optional<int>(2)); });
    std::this_thread::sleep_for(20ms);
    rx.close();  // wakes the blocked sender, which then fails
    blocked.join();
    EXPECT_EQ(tx.send(7), std::optional<int>(7));
    EXPECT_FALSE(tx.is_connected());
  }
}

TEST(Channel, RecvTimeoutTellsTimeoutFromDisconnect) {
  auto [tx, rx] = Channel<int>::unbounded();
  EXPECT_EQ(std::get<RecvError>(rx.recv_timeout(10ms)), RecvError::Timeout);
  // The thread owns the only sender and is joined at once, so 5 is queued and the sender gone
  // before the next receive. The last receive therefore reports a disconnect instead of waiting
  // out its second.
  std::thread([tx = std::move(tx)] {
    std::this_thread::sleep_for(10ms);
    tx.send(5);
  }).join();
  EXPECT_EQ(std::get<int>(rx.recv_timeout(1s)), 5);
  EXPECT_EQ(std::get<RecvError>(rx.recv_timeout(1s)), RecvError::Disconnected);
}

TEST(Channel, ManyProducersLoseNothing) {
  // Four slots for 4000 values make the producers contend for room.
  auto [tx, rx] = Channel<int>::bounded(4);
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([p, tx = tx] {
      for (int i = 0; i < 1000; ++i) tx.send(p * 1000 + i);
    });
  { auto drop = std::move(tx); }
  long sum = 0;
  int count = 0;
  // The loop ends when no sender is left, which is why the test's own sender is dropped first;
  // keeping it would block here forever.
  while (auto v = rx.recv()) {
    sum += *v;
    ++count;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(count, 4000);
  // The values are 0 to 3999, each sent once, so the sum is 7998000; a lost value matched by a
  // duplicate would usually show here though the count agreed.
  EXPECT_EQ(sum, 4000L * 3999 / 2);
}

// A consumer that waits on more than one source is told of every value and of
// the last sender going, and a value is queued by the time it is told.
TEST(Channel, TheNotifyHookHearsEverySendAndTheLastSenderGoing) {
  auto [tx, rx] = Channel<int>::bounded(4);
  std::vector<std::variant<int, RecvError>> seen;
  // The hook receives from inside the notification, so a value announced before it was queued
  // would be recorded as Empty.
  rx.set_notify([&, &rx = rx] { seen.push_back(rx.try_recv()); });
  ASSERT_FALSE(tx.send(1));
  ASSERT_FALSE(tx.try_send(2));
  auto tx2 = tx;
  { auto drop = std::move(tx); }
  EXPECT_EQ(seen.size(), 2u) << "a sender that is not the last goes unheard";
  { auto drop = std::move(tx2); }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(std::get<int>(seen[0]), 1);
  EXPECT_EQ(std::get<int>(seen[1]), 2);
  EXPECT_EQ(std::get<RecvError>(seen[2]), RecvError::Disconnected);

  auto [tx3, rx3] = Channel<int>::unbounded();
  int calls = 0;
  rx3.set_notify([&] { ++calls; });
  rx3.set_notify(nullptr);
  ASSERT_FALSE(tx3.send(3));
  EXPECT_EQ(calls, 0) << "a removed hook is not called";
}
