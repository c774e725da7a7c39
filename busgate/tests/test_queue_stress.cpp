// The session queue under concurrent use, as the arbiter sees it: sensor threads requesting and
// handing back the bus, a ticking thread granting (and dropping the items of a deleted
// instance), and a thread copying the queue. Every live request must be granted exactly once,
// in its sender's order, and never while another instance holds the bus. Built a second time
// under ThreadSanitizer. Qt-free; failures inside the threads are counted, checked after join.
#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SessionQueue.h"

namespace {

constexpr int kLiveClients = 4;
constexpr int kRequestsPerClient = 300;
constexpr int kMaxOutstanding = 3; // requests a client may have queued at once
constexpr uint16_t kFirstClient = 1;
constexpr uint16_t kDeadClient = 50;   // never answers a grant: its instance was deleted
constexpr int kDeadRequests = 200;
constexpr uint16_t kNoiseSender = 900; // ready messages from an instance that never asked
constexpr int kNobody = -1;

TEST(BusGateQueueStress, EveryRequestGrantedOnceInOrder)
{
    SessionQueue queue;
    std::atomic<int> busHolder{kNobody};
    std::atomic<int> grantsDelivered[kLiveClients] = {};
    std::vector<double> granted[kLiveClients]; // written by the ticking thread only
    std::atomic<int> liveGrants{0}, dropped{0}, deadReadyRemoved{0};
    std::atomic<int> doubleHolders{0}, lostHeads{0}, noiseRemoved{0}, deadGranted{0};
    std::atomic<int> runningBehindHead{0}, disorder{0}, snapshots{0};
    std::atomic<bool> deadDone{false}, stop{false};

    std::vector<std::thread> threads;
    for (int c = 0; c < kLiveClients; ++c) {
        threads.emplace_back([&, c] {
            const auto id = static_cast<uint16_t>(kFirstClient + c);
            int appended = 0, released = 0;
            while (released < kRequestsPerClient) {
                if (appended < kRequestsPerClient && appended - released < kMaxOutstanding) {
                    queue.Append(id, appended++); // Queued carries the request's number
                } else if (grantsDelivered[c].load() > released) {
                    // Holding the bus: give it back, then send the ready message.
                    int expected = c;
                    if (!busHolder.compare_exchange_strong(expected, kNobody)) ++doubleHolders;
                    if (!queue.RemoveHeadIf(id)) ++lostHeads;
                    ++released;
                } else {
                    std::this_thread::yield();
                }
            }
        });
    }
    threads.emplace_back([&] { // the deleted instance: requests, and now and then a stray ready
        std::mt19937 random(42);
        for (int k = 0; k < kDeadRequests; ++k) {
            queue.Append(kDeadClient, -1 - k);
            if (random() % 4 == 0 && queue.RemoveHeadIf(kDeadClient)) ++deadReadyRemoved;
            std::this_thread::yield();
        }
        deadDone = true;
    });
    threads.emplace_back([&] {
        while (!stop) {
            if (queue.RemoveHeadIf(kNoiseSender)) ++noiseRemoved;
            std::this_thread::yield();
        }
    });
    threads.emplace_back([&] {
        while (!stop) {
            const std::vector<TQueueItem> items = queue.Snapshot();
            double last[kLiveClients];
            for (double& l : last) l = -1;
            for (size_t i = 0; i < items.size(); ++i) {
                if (i > 0 && items[i].Status != QUEUE_STATUS_WAITING) ++runningBehindHead;
                const int c = items[i].InstanceID - kFirstClient;
                if (c < 0 || c >= kLiveClients) continue;
                if (items[i].Queued <= last[c]) ++disorder;
                last[c] = items[i].Queued;
            }
            ++snapshots;
        }
    });

    // The grant tick as the arbiter runs it with instance control: look at the head, decide
    // outside the lock, apply the decision only to the item it was taken for.
    std::thread ticker([&] {
        const int liveTotal = kLiveClients * kRequestsPerClient;
        while (liveGrants < liveTotal || !deadDone || dropped + deadReadyRemoved < kDeadRequests) {
            const auto head = queue.PeekHead();
            if (!head) {
                std::this_thread::yield();
                continue;
            }
            if (head->Item.InstanceID == kDeadClient) {
                if (queue.DropHeadIf(head->Sequence)) ++dropped;
                continue;
            }
            if (head->Item.Status != QUEUE_STATUS_WAITING) {
                std::this_thread::yield();
                continue;
            }
            const auto grant = queue.GrantHeadIf(head->Sequence);
            if (!grant) continue;
            const int c = grant->Item.InstanceID - kFirstClient;
            if (c < 0 || c >= kLiveClients) {
                ++deadGranted;
                continue;
            }
            int expected = kNobody;
            if (!busHolder.compare_exchange_strong(expected, c)) ++doubleHolders;
            granted[c].push_back(grant->Item.Queued);
            ++liveGrants;
            grantsDelivered[c].fetch_add(1); // the grant message
        }
    });

    ticker.join();
    for (size_t i = 0; i < static_cast<size_t>(kLiveClients) + 1; ++i) threads[i].join();
    stop = true;
    for (size_t i = static_cast<size_t>(kLiveClients) + 1; i < threads.size(); ++i) threads[i].join();

    for (int c = 0; c < kLiveClients; ++c) {
        SCOPED_TRACE("client " + std::to_string(c));
        ASSERT_EQ(granted[c].size(), static_cast<size_t>(kRequestsPerClient));
        for (int k = 0; k < kRequestsPerClient; ++k) ASSERT_EQ(granted[c][static_cast<size_t>(k)], k);
    }
    EXPECT_EQ(dropped + deadReadyRemoved, kDeadRequests);
    EXPECT_EQ(deadGranted, 0);
    EXPECT_EQ(doubleHolders, 0);
    EXPECT_EQ(lostHeads, 0);
    EXPECT_EQ(noiseRemoved, 0);
    EXPECT_EQ(runningBehindHead, 0);
    EXPECT_EQ(disorder, 0);
    EXPECT_GT(snapshots, 0);
    EXPECT_EQ(queue.Size(), 0u);
}

} // namespace
