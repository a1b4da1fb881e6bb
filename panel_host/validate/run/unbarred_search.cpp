// A time-bounded guided run on several workers, with no barrier between
// rounds: each worker searches from its own copy of the corpus as it stood
// when the workers started, makes and plays its own sessions, and keeps what
// it found new. The parent judges every batch as it arrives, keeps the union
// of what the workers kept, and passes each session new to that union on to
// the other workers, as parallel fuzzers sync their queues. Which sessions
// are played then depends on timing, so only runs bounded by --sessions
// (played in rounds) are reproducible.
#include "corpus_folder.h"
#include "outcome_frames.h"
#include "validation_run.h"
#include "worker_stream.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <sys/mman.h>

namespace {

// Worker to parent: a batch begun ('B': its first session, its lines), and
// its result ('R': first, what the worker kept, its search counts, the
// outcomes). Parent to worker: a session another worker kept ('K': lines,
// features), and sessions to play ('P': first, lines) from --corpus.
// A worker's batches are twice the rounds' size: each batch forks a child
// from a worker that shares its pages with the parent, and natively, where
// a session is quick, the larger batch made a worker 20% faster.
constexpr int unbarredBatch = 2 * sessionBatchSize;

constexpr char begun = 'B', reported = 'R', keptElsewhere = 'K', playThese = 'P';

// The next session number no worker has taken, in memory the workers share.
class SharedNext {
  public:
    explicit SharedNext(int first) {
        void* shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared != MAP_FAILED)
            next_ = new (shared) std::atomic<int>(first);
    }
    ~SharedNext() {
        if (next_ != nullptr)
            munmap(next_, sizeof(std::atomic<int>));
    }
    SharedNext(const SharedNext&) = delete;
    SharedNext& operator=(const SharedNext&) = delete;
    bool ready() const { return next_ != nullptr; }
    int take(int count) { return next_->fetch_add(count); }

  private:
    std::atomic<int>* next_ = nullptr;
};

bool readNumber(const std::string& text, int& number) {
    if (text.empty() || text.size() > 11)
        return false;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (end != text.c_str() + text.size())
        return false;
    number = static_cast<int>(value);
    return true;
}

// The frames after a message's kind byte: its first session and a frame more.
bool readHead(const std::string& message, std::size_t& at, int& first, std::string& second) {
    std::string number;
    at = 1;
    return takeFrame(message, at, number) && readNumber(number, first) &&
           takeFrame(message, at, second);
}

} // namespace

bool ValidationRun::runsUnbarred() const {
    return explorer_ != nullptr && !options_.sessionsGiven && jobs() > 1;
}

// False when no worker could be started, and the rounds must take the run.
bool ValidationRun::playUnbarred(FailureReview& review, bool& loadedAtAll) {
    SharedNext next(firstSession());
    int workers = jobs();
    WorkerStream stream;
    int started = next.ready() ? stream.start(workers,
                                              [&](int worker, WorkerLink& link) {
                                                  work(worker, workers, link, review,
                                                       [&](int count) { return next.take(count); });
                                              })
                               : 0;
    if (started == 0)
        return false;
    unbarred_.assign(static_cast<size_t>(started), {});
    auto lastPickUp = std::chrono::steady_clock::now();
    bool& sound = loadedAtAll;
    while (sound && failures_.empty()) {
        bool open = stream.listen(250, [&](int worker, std::optional<std::string> message) {
            if (sound && failures_.empty())
                sound = hear(stream, worker, message, review);
        });
        if (!open)
            break;
        if (std::chrono::steady_clock::now() - lastPickUp > std::chrono::seconds(2)) {
            pickUp(stream);
            lastPickUp = std::chrono::steady_clock::now();
        }
    }
    stream.stop(); // a failure ends the run: what the others play would not count
    outOfTime_ = failures_.empty();
    return true;
}

// A worker's whole life: what the parent sent, then a batch of its own, until
// the run's time or sessions run out or the parent closes the way in.
void ValidationRun::work(int worker, int workers, WorkerLink& link, const FailureReview& review,
                         const std::function<int(int)>& takeSessions) {
    explorer_->keepShare(worker, workers);
    counted_ = {explorer_->mutated(), explorer_->replacementsMade(), explorer_->replacementsKept()};
    for (;;) {
        std::vector<std::string> inbox;
        if (!link.receive(inbox))
            return;
        for (const std::string& message : inbox)
            if (!takeOrder(message, link, review))
                return;
        if (timeIsUp())
            return;
        BatchResult batch;
        batch.first = takeSessions(unbarredBatch);
        if (batch.first >= endSession())
            return;
        batch.count = std::min(unbarredBatch, endSession() - batch.first);
        for (int s = batch.first; s < batch.first + batch.count; ++s)
            batch.lines.push_back(explorer_->session(s));
        if (!playAndSend(batch, link, review))
            return;
    }
}

// A session another worker kept joins this one's corpus; sessions to play
// are played. False once the parent is gone.
bool ValidationRun::takeOrder(const std::string& message, WorkerLink& link,
                              const FailureReview& review) {
    std::vector<Lines> sessions;
    if (message.size() > 1 && message[0] == keptElsewhere) {
        std::size_t at = 1;
        std::string lines, features;
        std::vector<SessionFeatures> decoded;
        if (takeFrame(message, at, lines) && takeFrame(message, at, features) &&
            decodeSessions(lines, sessions) && decodeFeatures(features, decoded) &&
            sessions.size() == 1 && decoded.size() == 1)
            explorer_->offer(sessions[0], decoded[0], false);
        return true;
    }
    BatchResult batch;
    std::size_t at = 0;
    std::string lines;
    if (message.size() > 1 && message[0] == playThese &&
        readHead(message, at, batch.first, lines) && decodeSessions(lines, batch.lines)) {
        batch.count = static_cast<int>(batch.lines.size());
        return playAndSend(batch, link, review);
    }
    return true;
}

// Plays a batch, offers each session to this worker's corpus, and sends the
// parent the batch as begun (so a worker that dies still fails it) and then
// its result.
bool ValidationRun::playAndSend(const BatchResult& batch, WorkerLink& link,
                                const FailureReview& review) {
    std::string first = frameOf(std::to_string(batch.first));
    if (!link.send(std::string(1, begun) + first + frameOf(std::to_string(batch.count)) +
                   frameOf(encodeSessions(batch.lines))))
        return false;
    BatchResult played = playBatchHere(batch, review);
    std::vector<int> kept;
    std::vector<Lines> trimmed(batch.lines.size()); // none where a session went as played
    fromCorpus_ = batch.first < 0;
    for (size_t i = 0; i < played.features.size() && i < batch.lines.size(); ++i) {
        const SessionOutcome& mine = played.mine[i];
        const SessionOutcome* theirs = i < played.theirs.size() ? &played.theirs[i] : nullptr;
        bool failed = mine.failed || (theirs != nullptr &&
                                      (theirs->failed || theirs->transcript != mine.transcript));
        Lines lines = batch.lines[i];
        Offered offered = offerTrimmed(lines, played.features[i], failed, review);
        if (lines.size() != batch.lines[i].size())
            trimmed[i] = std::move(lines);
        kept.push_back(offered == Offered::dropped ? 0 : 1);
        if (kept.back() == 0) // the parent needs only what the corpus gained
            played.features[i] = SessionFeatures();
    }
    fromCorpus_ = false;
    std::vector<int> counts = {static_cast<int>(explorer_->mutated() - counted_[0]),
                               static_cast<int>(explorer_->replacementsMade() - counted_[1]),
                               static_cast<int>(explorer_->replacementsKept() - counted_[2])};
    return link.send(std::string(1, reported) + first + frameOf(encodeCounts(kept)) +
                     frameOf(encodeCounts(counts)) + frameOf(encodeSessions(trimmed)) +
                     encodeBatch(played));
}

// What a worker sent; false when the library could not be loaded at all.
bool ValidationRun::hear(WorkerStream& stream, int worker,
                         const std::optional<std::string>& message, FailureReview& review) {
    UnbarredWorker& from = unbarred_[static_cast<size_t>(worker)];
    if (!message) { // the worker ended: a batch it had begun fails, so nothing passes unplayed
        if (!from.busy)
            return true;
        from.busy = false;
        takeBatch(std::nullopt, from.batch);
        if (!decodeSessions(from.lines, from.batch.lines))
            from.batch.lines.clear();
        return judgeBatch(from.batch, review, [](size_t, bool) {}) >= 0;
    }
    int first = 0;
    std::size_t at = 0;
    std::string body;
    std::string count;
    if (message->size() > 1 && (*message)[0] == begun && readHead(*message, at, first, count) &&
        takeFrame(*message, at, from.lines)) {
        from.batch = BatchResult();
        from.batch.first = first;
        from.busy = readNumber(count, from.batch.count) && from.batch.count > 0 &&
                    from.batch.count <= unbarredBatch;
        return true;
    }
    std::string counts, trimmedBody;
    std::vector<int> kept, searched;
    std::vector<Lines> trimmed;
    if (!from.busy || message->size() < 2 || (*message)[0] != reported ||
        !readHead(*message, at, first, body) || first != from.batch.first ||
        !decodeCounts(body, kept) || !takeFrame(*message, at, counts) ||
        !decodeCounts(counts, searched) || searched.size() != from.counts.size() ||
        !takeFrame(*message, at, trimmedBody) || !decodeSessions(trimmedBody, trimmed))
        return true; // not a message of ours: the batch fails when the worker ends
    from.busy = false;
    std::copy(searched.begin(), searched.end(), from.counts.begin());
    BatchResult& batch = from.batch;
    takeBatch(message->substr(at), batch);
    // Lines are read only for what needs them: a session kept, or one that failed.
    bool needed = !options_.compare.empty();
    for (size_t i = 0; i < batch.mine.size(); ++i)
        needed |= batch.mine[i].failed || (i < kept.size() && kept[i] != 0);
    if (needed && (!decodeSessions(from.lines, batch.lines) ||
                   batch.lines.size() != static_cast<size_t>(batch.count)))
        batch.lines.clear();
    // A kept session the worker trimmed is kept here, and shared, as trimmed.
    std::vector<size_t> stepsTrimmed(batch.lines.size());
    for (size_t i = 0; i < trimmed.size() && i < batch.lines.size(); ++i)
        if (!trimmed[i].empty() && trimmed[i].size() < batch.lines[i].size() && i < kept.size() &&
            kept[i] != 0 && !batch.mine[i].failed) {
            stepsTrimmed[i] = batch.lines[i].size() - trimmed[i].size();
            batch.lines[i] = std::move(trimmed[i]);
        }
    fromCorpus_ = batch.first < 0;
    int judged = judgeBatch(batch, review, [&](size_t i, bool failed) {
        if (i >= kept.size() || kept[i] == 0)
            return;
        SessionFeatures features = batch.features[i];
        features.replacements.clear(); // the worker that found them plays them
        Offered offered = explorer_->offer(batch.lines[i], features, failed);
        if (offered == Offered::dropped)
            return;
        keep(batch.lines[i], offered, i < stepsTrimmed.size() ? stepsTrimmed[i] : 0);
        std::string shared = std::string(1, keptElsewhere) +
                             frameOf(encodeSessions({batch.lines[i]})) +
                             frameOf(encodeFeatures({batch.features[i]}));
        ++sharedBetweenWorkers_;
        for (int other = 0; other < static_cast<int>(unbarred_.size()); ++other)
            if (other != worker)
                stream.post(other, shared);
    });
    fromCorpus_ = false;
    if (judged < 0)
        return false;
    (batch.first < 0 ? corpusPlayed_ : sessionsPlayed_) += judged;
    showProgress(judged);
    return true;
}

// What other runs added to --corpus since, for the workers to play in turn.
void ValidationRun::pickUp(WorkerStream& stream) {
    if (options_.corpus.empty() || unbarred_.empty())
        return;
    CorpusSessions read = readCorpusFolder(options_.corpus, layout_, corpusKnown_);
    int count = static_cast<int>(read.sessions.size());
    corpusSkipped_ += read.skipped;
    corpusPickedUp_ += count;
    int lowest = -(corpusRead_ + corpusPickedUp_);
    std::reverse(read.sessions.begin(), read.sessions.end());
    for (int from = 0; from < count; from += sessionBatchSize) {
        int size = std::min(sessionBatchSize, count - from);
        std::vector<Lines> lines(read.sessions.begin() + from, read.sessions.begin() + from + size);
        std::string order = std::string(1, playThese) + frameOf(std::to_string(lowest + from)) +
                            frameOf(encodeSessions(lines));
        stream.post(nextToPlay_++ % static_cast<int>(unbarred_.size()), order);
    }
}

long long ValidationRun::unbarredCount(size_t which) const {
    long long total = 0;
    for (const UnbarredWorker& worker : unbarred_)
        total += worker.counts[which];
    return total;
}
