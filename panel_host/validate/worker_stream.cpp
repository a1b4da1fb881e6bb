#include "worker_stream.h"

#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string framed(const std::string& message) {
    std::uint64_t size = message.size();
    return std::string(reinterpret_cast<const char*>(&size), sizeof size) + message;
}

// Moves every whole message off the front of `pending`; false when one
// claims more than `limit` bytes.
bool takeMessages(std::string& pending, std::size_t limit, std::vector<std::string>& out) {
    std::size_t at = 0;
    for (;;) {
        std::uint64_t size = 0;
        if (pending.size() - at < sizeof size)
            break;
        std::memcpy(&size, pending.data() + at, sizeof size);
        if (size > limit)
            return false;
        if (pending.size() - at - sizeof size < size)
            break;
        out.push_back(pending.substr(at + sizeof size, size));
        at += sizeof size + size;
    }
    pending.erase(0, at);
    return true;
}

// A worker's batch result is a few hundred kilobytes: a pipe that holds it
// whole lets the worker go on at once, not wait for the parent to be
// scheduled once for each 64 KiB. Where the system allows less, less.
constexpr std::size_t pipeBytes = std::size_t(1) << 20;

void widen(int fd) {
    fcntl(fd, F_SETPIPE_SZ, static_cast<int>(pipeBytes));
}

void setNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

} // namespace

bool WorkerLink::send(const std::string& message) {
    return writeAll(out_, framed(message));
}

bool WorkerLink::receive(std::vector<std::string>& messages) {
    for (;;) {
        char buffer[65536];
        ssize_t got = read(in_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (got <= 0)
            return false;
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
    return takeMessages(pending_, WorkerStream::maxMessage, messages);
}

int WorkerStream::start(int count, const Body& body) {
    if (!ignoringPipes_) { // a worker that ended must not end the caller as it posts
        previousPipeHandler_ = std::signal(SIGPIPE, SIG_IGN);
        ignoringPipes_ = true;
    }
    std::fflush(nullptr); // a worker must not write the caller's buffered output again
    for (int k = 0; k < count; ++k) {
        int down[2], up[2];
        if (pipe(down) != 0)
            break;
        if (pipe(up) != 0) {
            close(down[0]);
            close(down[1]);
            break;
        }
        widen(up[1]);
        widen(down[1]);
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(down[1]);
            close(up[0]);
            for (const Worker& other : workers_) {
                close(other.in);
                close(other.out);
            }
            setNonBlocking(down[0]);
            WorkerLink link(down[0], up[1]);
            body(k, link);
            _exit(0); // nothing of the caller's (buffers, destructors) runs twice
        }
        close(down[0]);
        close(up[1]);
        if (pid < 0) {
            close(down[1]);
            close(up[0]);
            break;
        }
        Worker worker;
        worker.pid = pid;
        worker.in = down[1];
        worker.out = up[0];
        setNonBlocking(worker.in);
        workers_.push_back(worker);
    }
    return static_cast<int>(workers_.size());
}

bool WorkerStream::listen(int waitMs, const Heard& heard) {
    std::vector<pollfd> watched;
    std::vector<int> owner;
    for (size_t k = 0; k < workers_.size(); ++k) {
        Worker& worker = workers_[k];
        if (worker.out >= 0) {
            watched.push_back({worker.out, POLLIN, 0});
            owner.push_back(static_cast<int>(k));
        }
        if (worker.in >= 0 && worker.written < worker.unsent.size()) {
            watched.push_back({worker.in, POLLOUT, 0});
            owner.push_back(static_cast<int>(k));
        }
    }
    bool anyReading = false;
    for (const Worker& worker : workers_)
        anyReading |= worker.out >= 0;
    if (!anyReading)
        return false;
    if (poll(watched.data(), watched.size(), waitMs) < 0)
        return true; // interrupted: the caller looks at its clock and comes back
    for (size_t i = 0; i < watched.size(); ++i) {
        if (watched[i].revents == 0)
            continue;
        Worker& worker = workers_[static_cast<size_t>(owner[i])];
        if (watched[i].events == POLLOUT)
            writeTo(worker);
        else
            readFrom(owner[i], heard);
    }
    return true;
}

void WorkerStream::readFrom(int index, const Heard& heard) {
    Worker& worker = workers_[static_cast<size_t>(index)];
    // Read straight into the buffer, as much as the pipe holds.
    std::size_t had = worker.received.size();
    worker.received.resize(had + pipeBytes);
    ssize_t got = read(worker.out, &worker.received[had], pipeBytes);
    worker.received.resize(had + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (got <= 0)
        return ended(index, heard);
    std::vector<std::string> messages;
    bool sound = takeMessages(worker.received, maxMessage, messages);
    for (std::string& message : messages)
        heard(index, std::move(message));
    if (!sound)
        ended(index, heard);
}

void WorkerStream::ended(int index, const Heard& heard) {
    Worker& worker = workers_[static_cast<size_t>(index)];
    if (worker.out < 0)
        return;
    close(worker.out);
    worker.out = -1;
    if (worker.in >= 0)
        close(worker.in);
    worker.in = -1;
    worker.unsent.clear();
    worker.written = 0;
    heard(index, std::nullopt);
}

void WorkerStream::writeTo(Worker& worker) {
    while (worker.written < worker.unsent.size()) {
        ssize_t wrote = write(worker.in, worker.unsent.data() + worker.written,
                              worker.unsent.size() - worker.written);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break; // full for now, or the worker is gone: its end is heard on its way out
        worker.written += static_cast<std::size_t>(wrote);
    }
    // Written bytes leave the buffer once they are most of it, not pipe load by pipe load.
    if (worker.written > 0 && worker.written * 2 >= worker.unsent.size()) {
        worker.unsent.erase(0, worker.written);
        worker.written = 0;
    }
}

void WorkerStream::post(int worker, const std::string& message) {
    if (worker < 0 || static_cast<size_t>(worker) >= workers_.size())
        return;
    Worker& w = workers_[static_cast<size_t>(worker)];
    if (w.in < 0)
        return;
    w.unsent += framed(message);
    writeTo(w);
}

void WorkerStream::closeInboxes() {
    for (Worker& worker : workers_) {
        if (worker.in >= 0)
            close(worker.in);
        worker.in = -1;
        worker.unsent.clear();
        worker.written = 0;
    }
}

void WorkerStream::stop() {
    for (Worker& worker : workers_) {
        if (worker.pid > 0) {
            kill(worker.pid, SIGKILL);
            int status = 0;
            while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        for (int fd : {worker.in, worker.out})
            if (fd >= 0)
                close(fd);
    }
    workers_.clear();
    if (ignoringPipes_)
        std::signal(SIGPIPE, previousPipeHandler_);
    ignoringPipes_ = false;
}
