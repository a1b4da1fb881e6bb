// Pieces of work in worker processes: results in order whatever the number
// of workers, a slow piece holding up only its own worker, and a worker that
// ends taking only its own piece with it.
#include "worker_pool.h"
#include "worker_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

TEST(WorkerPool, ResultsComeInOrderForAnyNumberOfWorkers) {
    for (int jobs : {1, 2, 3, 8}) {
        std::size_t heard = 0;
        auto out = runInWorkers(
            7, jobs, [](std::size_t i) { return "piece " + std::to_string(i); },
            [&](std::size_t) { ++heard; });
        ASSERT_EQ(out.size(), 7u);
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(out[i], "piece " + std::to_string(i)) << jobs << " jobs";
        EXPECT_EQ(heard, 7u);
    }
}

// While one worker sleeps in the first piece, the other takes all the rest.
TEST(WorkerPool, AFreeWorkerTakesTheNextPiece) {
    auto out = runInWorkers(
        12, 2,
        [](std::size_t i) {
            if (i == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return std::to_string(getpid());
        },
        nullptr);
    ASSERT_TRUE(out[0] && out[1]);
    EXPECT_NE(*out[0], *out[1]);
    for (std::size_t i = 1; i < out.size(); ++i)
        EXPECT_EQ(out[i], out[1]) << "piece " << i;
}

TEST(WorkerPool, AWorkerThatEndsLosesOnlyThePieceItTook) {
    auto out = runInWorkers(
        9, 2,
        [](std::size_t i) {
            if (i == 3)
                _exit(1);
            return std::to_string(i);
        },
        nullptr);
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i].has_value(), i != 3) << "piece " << i;
}

// Long-lived workers: messages larger than a pipe cross whole both ways,
// a worker that dies is heard as ended, and closing the way in stops the
// others after their piece.
TEST(WorkerStream, MessagesCrossWholeAndEveryEndIsHeard) {
    const std::string big(3 << 20, 'x'); // several pipe loads
    WorkerStream stream;
    int started = stream.start(3, [&](int worker, WorkerLink& link) {
        if (worker == 2)
            _exit(1); // dies before saying anything
        for (;;) {
            std::vector<std::string> inbox;
            if (!link.receive(inbox))
                return; // the way in was closed
            for (const std::string& message : inbox)
                link.send(std::to_string(worker) + ":" + std::to_string(message.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    ASSERT_EQ(started, 3);
    stream.post(0, big);
    stream.post(1, "small");
    std::map<int, std::vector<std::string>> heard;
    std::map<int, int> ends;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (heard[0].empty() || heard[1].empty() || ends[2] == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        stream.listen(100, [&](int worker, std::optional<std::string> message) {
            if (message)
                heard[worker].push_back(*message);
            else
                ++ends[worker];
        });
    }
    EXPECT_EQ(heard[0], std::vector<std::string>{"0:" + std::to_string(big.size())});
    EXPECT_EQ(heard[1], std::vector<std::string>{"1:5"});
    stream.closeInboxes();
    while (stream.listen(100, [&](int worker, std::optional<std::string> message) {
        EXPECT_FALSE(message) << "worker " << worker;
        ++ends[worker];
    }))
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    EXPECT_EQ(ends, (std::map<int, int>{{0, 1}, {1, 1}, {2, 1}}));
}

} // namespace
