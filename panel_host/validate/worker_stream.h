// Worker processes that live for a whole search and never wait for each
// other: each runs on its own, sending the caller messages as its work is
// done and reading, between pieces, what the caller sent it. Workers are
// forked while the caller has one thread, as in worker_pool.h. Messages are
// length-prefixed bytes; the caller owns its side of every pipe, a worker its
// own, and everything runs on the caller's one thread.
#ifndef WORKER_STREAM_H
#define WORKER_STREAM_H

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A worker's two pipes, seen from inside the worker.
class WorkerLink {
  public:
    WorkerLink(int in, int out) : in_(in), out_(out) {}
    // Sends one message, waiting while the pipe is full; false once the caller is gone.
    bool send(const std::string& message);
    // Every whole message the caller sent so far, without waiting; false
    // once the caller closed the way in (it wants the worker to stop).
    bool receive(std::vector<std::string>& messages);

  private:
    int in_, out_;
    std::string pending_;
};

class WorkerStream {
  public:
    using Body = std::function<void(int worker, WorkerLink& link)>;
    // Hears a worker's message, or nothing once that worker has ended.
    using Heard = std::function<void(int worker, std::optional<std::string> message)>;
    // A message over this size ends its worker's pipe: the worker is broken.
    static constexpr std::size_t maxMessage = std::size_t(1) << 30;

    WorkerStream() = default;
    WorkerStream(const WorkerStream&) = delete;
    WorkerStream& operator=(const WorkerStream&) = delete;
    ~WorkerStream() { stop(); }

    // Forks `count` workers, each running `body` and then ending; the number started.
    int start(int count, const Body& body);
    // Waits at most `waitMs` for what workers send and hands it to `heard`;
    // false once every worker has ended.
    bool listen(int waitMs, const Heard& heard);
    // Queued for a worker and written as its pipe takes it, never blocking.
    void post(int worker, const std::string& message);
    // Closes every worker's way in: each stops after the piece under way.
    void closeInboxes();
    // Ends every worker at once and reaps them.
    void stop();

  private:
    struct Worker {
        pid_t pid = -1;
        int in = -1, out = -1; // the caller's ends: what the worker reads, what it writes
        std::string unsent, received;
        std::size_t written = 0; // of `unsent`, already in the pipe
    };
    void readFrom(int index, const Heard& heard);
    void writeTo(Worker& worker);
    void ended(int index, const Heard& heard);

    std::vector<Worker> workers_;
    bool ignoringPipes_ = false;
    void (*previousPipeHandler_)(int) = nullptr;
};

#endif
