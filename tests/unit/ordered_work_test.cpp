/*
 * Tests OrderedWork, where worker threads Claim item indices, do the work and call Finish, while
 * one consumer Takes items in index order. Workers may claim only within a window ahead of the
 * items taken, and within a memory budget, except that one item alone may exceed the budget. After
 * Stop only finished items can be taken. The last test checks that DigestPrefetch gives
 * FileDigest's results for every file in several thread and lane modes.
 */
#include "digest/ordered_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <unistd.h>

#include <thread>
#include <string>
#include <vector>

#include "digest/digest_prefetch.h"
#include "digest/file_digest.h"
#include "digest/md5_lanes.h"
#include "tests/support/test_support.h"

namespace kestrane {
namespace {

TEST(OrderedWork, WorkersStayInTheWindowAndTheBudget) {
    constexpr std::size_t kItems = 120, kAhead = 6;
    constexpr std::uint64_t kBudget = 40;
    // Every fifth item alone needs more than the budget: it must run with no other in hand.
    auto memoryOf = [](std::size_t i) -> std::uint64_t { return i % 5 == 0 ? 100 : 10; };
    OrderedWork work(kItems, kAhead, memoryOf, kBudget);
    std::vector<std::size_t> results(kItems, 0);
    std::atomic<std::size_t> taken{0};
    std::atomic<std::uint64_t> memory{0};
    std::atomic<int> inHand{0};
    std::atomic<bool> windowBroken{false}, budgetBroken{false};
    // Each of the 4 workers loops on Claim with kWait until Claim returns false.
    work.Start(4, [&] {
        for (std::size_t i; work.Claim(i, OrderedWork::IfNoneReady::kWait);) {
            // The window is kAhead items past those taken: while Take(9) runs taken is 10, so
            // claiming item 16 or later breaks it.
            if (i >= taken.load() + kAhead) windowBroken = true;
            const std::uint64_t now = memory += memoryOf(i);
            const int hands = ++inHand;
            // A lone item over the budget is allowed; going over with two or more in hand is not.
            if (now > kBudget && hands > 1) budgetBroken = true;
            // The sleep keeps items in hand long enough for workers to overlap, so the limits are
            // actually exercised.
            usleep(200);
            results[i] = i * 3;
            --inHand;
            memory -= memoryOf(i);
            // Finish comes after results[i] is written, and the consumer reads results[i] right
            // after Take(i) returns.
            work.Finish(i);
        }
    });
    for (std::size_t i = 0; i < kItems; ++i) {
        taken = i + 1;  // before the queue learns it, so that the check is never stricter
        ASSERT_TRUE(work.Take(i));
        EXPECT_EQ(results[i], i * 3);
    }
    EXPECT_FALSE(windowBroken);
    EXPECT_FALSE(budgetBroken);
}

TEST(OrderedWork, AfterStopOnlyFinishedItemsAreTaken) {
    // No memory function or budget is given, so only the window of 2 limits claims.
    OrderedWork work(10, 2);
    work.Start(1, [&] {
        std::size_t i;
        if (work.Claim(i, OrderedWork::IfNoneReady::kWait)) work.Finish(i);  // one item, then the worker ends
    });
    ASSERT_TRUE(work.Take(0));
    // After Stop, item 0, finished earlier, still counts as done, item 1 can no longer be taken,
    // and a non-waiting Claim returns false.
    work.Stop();
    EXPECT_TRUE(work.Done(0));
    EXPECT_FALSE(work.Take(1));
    std::size_t i;
    EXPECT_FALSE(work.Claim(i, OrderedWork::IfNoneReady::kReturn));
}

// Every way of digesting the first pass's files (one thread, several, in lanes) gives FileDigest's
// digest and stamp for each, and 0 for a missing file.
TEST(DigestPrefetch, GivesFileDigestsResultsInEveryMode) {
    test::TempDir dir;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < 40; ++i) {
        names.push_back(dir / ("f" + std::to_string(i)));
        if (i == 17) continue;  // missing
        // Sizes run from 0 (i = 0) up to just past three copy buffers; the extra byte for i not
        // divisible by 3 puts more sizes off buffer boundaries.
        const std::size_t size = (i * 7919) % (3 * kCopyBufferSize + 100) + (i % 3 == 0 ? 0 : 1);
        test::WriteBytes(names.back(), test::RandomBytes(size, static_cast<unsigned>(i)));
    }
    struct Mode {
        unsigned threads, lanes;
    };
    // One thread, three threads, and two threads each hashing Md5LaneWidth() files at once.
    for (Mode mode : {Mode{1, 1}, Mode{3, 1}, Mode{2, Md5LaneWidth()}}) {
        std::vector<Digest> digests(names.size());
        std::vector<FileStamp> stamps(names.size());
        std::vector<DigestPrefetch::Job> jobs;
        for (std::size_t i = 0; i < names.size(); ++i)
            jobs.push_back({names[i].c_str(), digests[i].data(), &stamps[i]});
        DigestPrefetch prefetch(std::move(jobs), mode.threads, mode.lanes);
        for (std::size_t i = 0; i < names.size(); ++i) {
            Digest expected{};
            FileStamp stamp;
            const int found = FileDigest(names[i].c_str(), expected.data(), &stamp);
            // Take(i) must give FileDigest's return value, 0 for the missing file 17, before its
            // digest and stamp are compared.
            ASSERT_EQ(prefetch.Take(i), found) << names[i] << " lanes " << mode.lanes;
            if (found == 0) continue;
            EXPECT_EQ(digests[i], expected) << names[i];
            EXPECT_TRUE(stamps[i] == stamp) << names[i];
        }
    }
}

}  // namespace
}  // namespace kestrane
