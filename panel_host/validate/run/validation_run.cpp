#include "validation_run.h"

#include "corpus_folder.h"
#include "outcome_frames.h"
#include "panel_choice.h"
#include "session_generator.h"
#include "session_trimmer.h"
#include "symbolizer_process.h"
#include "worker_pool.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_set>

namespace {

double elapsedSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool cannotLoadIn(const std::vector<SessionOutcome>& outcomes) {
    return !outcomes.empty() && outcomes.front().cannotLoad;
}

// The most candidates one session's trimming plays: enough to take a
// session of a few hundred steps down to the runs it needs.
constexpr int maxTrimPlays = 48;
// Plays trimming may spend before its share has built up: a young search
// finds most of its new code in its first sessions, takes among it.
constexpr long long trimAllowance = 6 * maxTrimPlays;

} // namespace

ValidationResult ValidationRun::run() {
    auto start = std::chrono::steady_clock::now();
    if (options_.seconds > 0)
        deadline_ = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(options_.seconds));
    FailureReview review(options_, deadline_, log_);
    ValidationResult::End end = choosePanelToDrive(review);
    if (end != ValidationResult::ran) {
        ValidationResult refused;
        refused.end = end;
        return refused;
    }
    if (failures_.empty())
        startExplorer();
    if (!playCorpus(review) || !playRounds(review)) {
        ValidationResult refused;
        refused.end = ValidationResult::cannotLoad;
        return refused;
    }
    seconds_ = elapsedSince(start);
    log_.endProgress();
    for (size_t i = 0; i < failures_.size(); ++i)
        review.report(failures_[i], static_cast<int>(i) < options_.maxShrunk);
    if (!reach_.symbols.empty()) {
        sourceLines_ = reach_.sourceLines(sharedSymbolizer());
        referenceLines_ = reach_.sourceLines(sharedSymbolizer(), true);
    }
    return result();
}

// The sessions in --corpus not read yet, played as sessions numbered below
// those read before (-1, -2, ...), so that what they reach feeds the search:
// all of them before the first round, then those other runs on the same
// folder added, at the start of each round. False when the library could not
// be loaded at all.
bool ValidationRun::playCorpus(FailureReview& review) {
    if (options_.corpus.empty() || !explorer_ || !failures_.empty())
        return true;
    bool first = !corpusOpened_;
    corpusOpened_ = true;
    if (first)
        makeFolders(options_.corpus);
    CorpusSessions read = readCorpusFolder(options_.corpus, layout_, corpusKnown_);
    int count = static_cast<int>(read.sessions.size());
    corpusSkipped_ += read.skipped;
    (first ? corpusRead_ : corpusPickedUp_) += count;
    if (first)
        log_.note("validate: corpus " + options_.corpus + ": " + std::to_string(count) +
                  " sessions read, " + std::to_string(read.skipped) + " files skipped");
    if (count == 0)
        return true;
    // Numbered from the lowest up, so the folder's first file is the
    // highest of the block: -(before + count) .. -(before + 1).
    std::reverse(read.sessions.begin(), read.sessions.end());
    int before = corpusRead_ + corpusPickedUp_ - count;
    fromCorpus_ = true;
    int played = 0;
    bool ok = runWindow(-(before + count), count, played, review, &read.sessions);
    fromCorpus_ = false;
    corpusPlayed_ += played;
    if (played < count)
        outOfTime_ = true;
    return ok;
}

// A session the search kept as news worth keeping across runs goes into
// --corpus too, unless it came from there; `stepsTrimmed`: how many steps
// fewer it has than as played.
void ValidationRun::keep(const Lines& lines, Offered offered, size_t stepsTrimmed) {
    if (offered != Offered::lasting || fromCorpus_ || options_.corpus.empty())
        return;
    std::string name = writeCorpusSession(options_.corpus, lines);
    if (name.empty() || !corpusKnown_.insert(name).second)
        return;
    ++corpusWritten_;
    corpusTrimmed_ += stepsTrimmed > 0;
    corpusStepsTrimmed_ += static_cast<long long>(stepsTrimmed);
}

// Offers a session played here to the search. One kept across runs goes
// into --corpus trimmed to the steps that reach what it reached, where the
// script's code is seen, while trimming has cost at most a play for every
// four sessions offered here, beside an allowance at the start: a trimmed
// session leaves room for the steps that build on it, in this run and the next.
Offered ValidationRun::offerTrimmed(Lines& lines, const SessionFeatures& features, bool failed,
                                    const FailureReview& review) {
    ++offeredHere_;
    Offered offered = explorer_->offer(lines, features, failed);
    if (offered != Offered::lasting || fromCorpus_ || options_.corpus.empty() ||
        explorer_->blocksSeen() == 0 || trimPlays_ * 4 > offeredHere_ + 4 * trimAllowance)
        return offered;
    int plays = 0;
    Lines trimmed = trimSession(
        lines,
        [&](const std::vector<Lines>& candidates) { return reachAlike(lines, candidates, review); },
        maxTrimPlays, plays);
    trimPlays_ += plays;
    if (trimmed.size() < lines.size()) {
        explorer_->reviseLastKept(trimmed);
        lines = std::move(trimmed);
    }
    return offered;
}

// Whether each candidate runs every block `session` runs, played after it
// in one child so that their blocks compare; nothing when the run's time
// stopped them or the session itself ran nothing counted.
std::optional<std::vector<bool>> ValidationRun::reachAlike(const Lines& session,
                                                           const std::vector<Lines>& candidates,
                                                           const FailureReview& review) const {
    std::vector<Lines> sessions{session};
    sessions.insert(sessions.end(), candidates.begin(), candidates.end());
    BatchSettings settings = review.settingsFor(options_.library);
    settings.session.logCompares = false;
    settings.session.recordCommands = false;
    settings.session.keepTranscript = false;
    std::vector<SessionOutcome> outcomes = runSessionBatch(settings, sessions, nullptr);
    if (outcomes.size() != sessions.size() || outcomes[0].failed || outcomes[0].hits.empty())
        return std::nullopt;
    std::unordered_set<std::uint32_t> needed;
    for (const auto& hit : outcomes[0].hits)
        needed.insert(hit.first);
    std::vector<bool> alike;
    for (size_t i = 1; i < outcomes.size(); ++i) {
        std::unordered_set<std::uint32_t> ran;
        for (const auto& hit : outcomes[i].hits)
            ran.insert(hit.first);
        alike.push_back(!outcomes[i].failed &&
                        std::all_of(needed.begin(), needed.end(),
                                    [&](std::uint32_t block) { return ran.count(block) != 0; }));
    }
    return alike;
}

// Rounds until the sessions or the time run out; false when the library
// could not be loaded at all.
bool ValidationRun::playRounds(FailureReview& review) {
    bool loadedAtAll = true;
    if (runsUnbarred() && failures_.empty() && !timeIsUp() && playUnbarred(review, loadedAtAll))
        return loadedAtAll;
    int round = 0;
    for (int first = firstSession(); failures_.empty() && first < endSession(); ++round) {
        if (timeIsUp()) {
            outOfTime_ = true;
            break;
        }
        if (round > 0 && !playCorpus(review))
            return false; // what other runs on the folder added since
        int count = std::min(roundSize(round), endSession() - first);
        int played = 0;
        if (!runWindow(first, count, played, review))
            return false;
        first += count;
        sessionsPlayed_ += played;
        if (played < count) {
            outOfTime_ = true; // the deadline stopped sessions under way
            break;
        }
        // A run bounded by time alone has done its work once it found a
        // failure: what time is left goes to shrinking it.
        if (!options_.sessionsGiven && !failures_.empty())
            break;
    }
    return true;
}

bool ValidationRun::timeIsUp() const {
    return std::chrono::steady_clock::now() >= deadline_;
}

// Blind: windows of a few batches a worker, judged in session order
// however the workers finish. Guided: rounds of a size of their own, so
// the corpus grows alike for any number of workers; small at first, so
// that feedback comes early.
int ValidationRun::roundSize(int round) const {
    if (!explorer_)
        return sessionBatchSize * jobs() * 4;
    return sessionBatchSize << std::min(round, 3);
}

void ValidationRun::startExplorer() {
    SearchDictionary dictionary;
    dictionary.addLayout(layout_);
    dictionary.addLibraryStrings(options_.library);
    const std::vector<std::string>& ids = dictionary.libraryIdentifiers();
    libraryWords_.insert(ids.begin(), ids.end());
    if (options_.blind)
        return;
    size_t fromLibrary = dictionary.words().size();
    ExploreSettings settings;
    settings.seed = options_.seed;
    settings.steps = options_.steps;
    settings.maxSteps = options_.steps * 2;
    if (options_.levelGiven) // the level's longest text, as its sessions draw them
        settings.maxText = static_cast<size_t>(8) << (2 * options_.level);
    explorer_ =
        std::make_unique<SessionExplorer>(settings, layout_, std::move(dictionary),
                                          [this](int session) { return sessionLines(session); });
    log_.note("validate: guided search, dictionary of " + std::to_string(fromLibrary) +
              " words from the layout and the library");
}

// The panel the sessions press and pick on; a run that could draw no
// control step would say nothing of the script, so it does not run.
ValidationResult::End ValidationRun::choosePanelToDrive(FailureReview& review) {
    PanelChoice choice;
    std::string why;
    if (!choosePanel(options_.library, options_.layoutFile, options_.hangTimeoutMs, choice, why,
                     deadline_)) {
        log_.note("panel-host: " + why);
        return ValidationResult::badInput;
    }
    if (choice.cannotLoad) {
        log_.note("panel-host: " + choice.source);
        return ValidationResult::cannotLoad;
    }
    if (const std::optional<SessionOutcome>& failed = choice.failedBeforeSteps) {
        // Reported as any failure: the session, saved, replays it.
        if (std::optional<Failure> failure = review.judged(0, probeLines(), *failed, nullptr)) {
            failure->played = failure->lines;
            failures_.push_back(*failure);
        }
        log_.note("validate: " + choice.source);
        return ValidationResult::ran;
    }
    layout_ = choice.layout;
    layoutFile_ = choice.file;
    if (layout_.controls.empty()) {
        log_.note("panel-host: validate has no panel to drive: " +
                  (choice.file.empty() ? choice.source : choice.file + " has no controls") +
                  "; no control step can be drawn (give one with --layout FILE)");
        return ValidationResult::noPanel;
    }
    log_.note("validate: panel " + layout_.panel + " from " + choice.source + ": " + choice.file +
              " (" + std::to_string(layout_.controls.size()) + " controls)");
    return ValidationResult::ran;
}

// The sessions of this shard: [firstSession, endSession) of the whole run's.
int ValidationRun::firstSession() const {
    return shardStart(options_.shardIndex - 1);
}
int ValidationRun::endSession() const {
    return shardStart(options_.shardIndex);
}

int ValidationRun::shardStart(int k) const {
    return ::shardStart(options_.sessions, options_.shardCount, k);
}

int ValidationRun::jobs() const {
    if (options_.jobs > 0)
        return options_.jobs;
    unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

// Without --level, sessions are drawn at every level, half of them at
// level 1: longer texts and stranger bytes come into every run. Their
// budget stays level 1's: a tighter wall-clock budget would fail a sound
// script on a busy machine, so it is asked for with --level.
int ValidationRun::levelOf(int session) const {
    static const int spread[] = {1, 2, 1, 3, 1, 4, 1, 5};
    return options_.levelGiven ? options_.level : spread[session % 8];
}

Lines ValidationRun::sessionLines(int session) const {
    SessionPlan plan{options_.seed, session, options_.steps, levelOf(session)};
    GeneratedSession generated = generateSession(plan, layout_, 7);
    Lines lines = generated.startup;
    lines.push_back("startup level " + std::to_string(options_.levelGiven ? plan.level : 1));
    lines.insert(lines.end(), generated.steps.begin(), generated.steps.end());
    return lines;
}

// Plays one batch on the library and, when comparing, on the reference;
// runs in a worker process, so its outcomes go back as bytes.
std::string ValidationRun::playBatch(const BatchResult& batch, const FailureReview& review) const {
    BatchResult played = playBatchHere(batch, review);
    return encodeBatch(played);
}

// The batch played here: its outcomes, features, step counts and reach.
ValidationRun::BatchResult ValidationRun::playBatchHere(const BatchResult& batch,
                                                        const FailureReview& review) const {
    BatchResult played;
    played.first = batch.first;
    played.count = batch.count;
    std::vector<Lines> drawn;
    for (int s = batch.first; batch.lines.empty() && s < batch.first + batch.count; ++s)
        drawn.push_back(sessionLines(s));
    const std::vector<Lines>& sessions = batch.lines.empty() ? drawn : batch.lines;
    // Blind, a session that passes is judged without its commands, and
    // one that fails is played again for its expect lines.
    BatchSettings settings = review.settingsFor(options_.library);
    settings.session.recordCommands = !options_.blind;
    played.mine = runSessionBatch(settings, sessions, nullptr);
    if (!options_.compare.empty() && !cannotLoadIn(played.mine))
        played.theirs = runSessionBatch(review.settingsFor(options_.compare), sessions, nullptr);
    // Replacements the search had not tried when this worker forked, nor this batch made.
    std::unordered_set<std::string> madeHere;
    WorthTrying worthTrying = [&](const std::string& line, const std::string& tried) {
        return explorer_->worthReplacing(line, tried) && madeHere.insert(tried).second;
    };
    for (size_t i = 0; i < played.mine.size() && i < sessions.size(); ++i) {
        played.reach.add(sessions[i], played.mine[i], layout_);
        if (i < played.theirs.size())
            played.reach.addReferenceCode(played.theirs[i]);
        if (explorer_)
            played.features.push_back(sessionFeatures(sessions[i], played.mine[i], worthTrying));
    }
    for (const Lines& lines : sessions)
        played.steps.push_back(stepCount(lines));
    return played;
}

// The parent judges from the reach and the features: the code each
// session reached (the same, or a little more, session after session)
// would only cross the pipe again.
std::string ValidationRun::encodeBatch(BatchResult& played) {
    for (std::vector<SessionOutcome>* outcomes : {&played.mine, &played.theirs})
        for (SessionOutcome& outcome : *outcomes) {
            outcome.coverage.reset();
            outcome.hits.clear();
            outcome.compared.clear();
            outcome.comparisons.clear();
        }
    // What passed alike needs no step records nor transcripts in the parent.
    for (size_t i = 0; i < played.mine.size(); ++i) {
        SessionOutcome& mine = played.mine[i];
        SessionOutcome* other = i < played.theirs.size() ? &played.theirs[i] : nullptr;
        if (mine.failed || (other && (other->failed || other->transcript != mine.transcript)))
            continue;
        mine.records.clear();
        mine.transcript.clear();
        if (other) {
            other->records.clear();
            other->transcript.clear();
        }
    }
    return encodeOutcomes(played.mine) + encodeOutcomes(played.theirs) +
           frameOf(encodeFeatures(played.features)) + frameOf(encodeCounts(played.steps)) +
           played.reach.encode();
}

// A batch's outcomes from its worker; a worker that ended without them
// fails every session of the batch, so nothing passes unplayed.
void ValidationRun::takeBatch(const std::optional<std::string>& bytes, BatchResult& batch) const {
    std::size_t at = 0;
    std::string features, steps;
    if (bytes && decodeOutcomes(*bytes, at, batch.mine) &&
        decodeOutcomes(*bytes, at, batch.theirs) && takeFrame(*bytes, at, features) &&
        decodeFeatures(features, batch.features) && takeFrame(*bytes, at, steps) &&
        decodeCounts(steps, batch.steps) &&
        batch.steps.size() == static_cast<size_t>(batch.count) &&
        batch.reach.decode(bytes->substr(at)))
        return;
    SessionOutcome lost;
    lost.failed = true;
    lost.kind = lost.message = "the worker process ended before reporting the session";
    lost.failedStep = -1;
    batch.mine.assign(static_cast<size_t>(batch.count), lost);
    batch.theirs.clear();
    batch.features.clear();
    batch.steps.clear();
}

// A session of the batch as it was played: blind sessions are drawn again
// here, which only a failure needs.
Lines ValidationRun::linesOf(const BatchResult& batch, size_t i) const {
    return batch.lines.empty() ? sessionLines(batch.first + static_cast<int>(i)) : batch.lines[i];
}

// False, and says why, when the library could not be loaded at all.
bool ValidationRun::loaded(const std::vector<SessionOutcome>& outcomes) {
    if (!cannotLoadIn(outcomes))
        return true;
    log_.endProgress();
    log_.note("panel-host: " + outcomes.front().message);
    return false;
}

// Plays sessions first .. first + count - 1 and judges them in order;
// `played` is how many were judged: fewer than `count` only when the
// run's time stopped sessions under way.
bool ValidationRun::runWindow(int first, int count, int& played, FailureReview& review,
                              const std::vector<Lines>* given) {
    std::vector<BatchResult> batches(
        (static_cast<size_t>(count) + static_cast<size_t>(sessionBatchSize) - 1) /
        static_cast<size_t>(sessionBatchSize));
    for (size_t b = 0; b < batches.size(); ++b) {
        batches[b].first = first + static_cast<int>(b * static_cast<size_t>(sessionBatchSize));
        batches[b].count =
            std::min(first + count, batches[b].first + sessionBatchSize) - batches[b].first;
        for (int s = batches[b].first; explorer_ && s < batches[b].first + batches[b].count; ++s)
            batches[b].lines.push_back(given ? (*given)[static_cast<size_t>(s - first)]
                                             : explorer_->session(s));
    }
    std::vector<std::optional<std::string>> outcomes = runInWorkers(
        batches.size(), jobs(), [&](size_t b) { return playBatch(batches[b], review); },
        [&](size_t b) { showProgress(batches[b].count); });
    for (size_t b = 0; b < batches.size(); ++b)
        takeBatch(outcomes[b], batches[b]);
    for (BatchResult& batch : batches) {
        int judged = judgeBatch(batch, review, [&](size_t i, bool failed) {
            size_t played = batch.lines[i].size();
            Offered offered = offerTrimmed(batch.lines[i], batch.features[i], failed, review);
            keep(batch.lines[i], offered, played - batch.lines[i].size());
        });
        if (judged < 0)
            return false;
        played += judged;
        if (judged < batch.count)
            break; // later sessions, even if some were played, come after a gap
    }
    return true;
}

// Judges a batch's sessions in order and offers each guided one to
// `offer`; how many were judged (fewer than the batch's only when the
// run's time stopped it), or -1 when the library could not be loaded.
int ValidationRun::judgeBatch(BatchResult& batch, FailureReview& review, const Offer& offer) {
    reach_.merge(batch.reach);
    if (!loaded(batch.mine) || (!options_.compare.empty() && !loaded(batch.theirs)))
        return -1;
    size_t judged = std::min(static_cast<size_t>(batch.count), batch.mine.size());
    if (!options_.compare.empty())
        judged = std::min(judged, batch.theirs.size());
    for (size_t i = 0; i < judged; ++i) {
        const SessionOutcome* other = i < batch.theirs.size() ? &batch.theirs[i] : nullptr;
        bool failed = judge(batch, i, other, review);
        if (explorer_ && i < batch.features.size() && i < batch.lines.size())
            offer(i, failed);
    }
    return static_cast<int>(judged);
}

// True when the session failed, on either library or by their answering apart.
bool ValidationRun::judge(const BatchResult& batch, size_t i, const SessionOutcome* theirs,
                          const FailureReview& review) {
    const SessionOutcome& mine = batch.mine[i];
    int played = mine.failed              ? mine.failedStep + 1
                 : i < batch.steps.size() ? batch.steps[i]
                                          : stepCount(linesOf(batch, i));
    steps_ += played < 0 ? 0 : played;
    bool failed = mine.failed || (theirs != nullptr && theirs->failed) ||
                  (theirs != nullptr && mine.transcript != theirs->transcript);
    if (!failed)
        return false;
    int session = batch.first + static_cast<int>(i);
    Lines lines = linesOf(batch, i);
    if (std::optional<Failure> failure = review.judged(session, lines, mine, theirs)) {
        failure->played = lines;
        failures_.push_back(*failure);
    }
    return true;
}

// Hears sessions finished on any worker.
void ValidationRun::showProgress(int moreDone) {
    sessionsDone_ += moreDone;
    log_.progress(sessionsDone_, options_.sessionsGiven ? endSession() - firstSession() : 0);
}

ValidateReport ValidationRun::report() const {
    ValidateReport report;
    report.library = options_.library;
    report.compare = options_.compare;
    report.seed = options_.seed;
    report.level = options_.levelGiven ? options_.level : 0; // 0: spread over every level
    report.stepsPerSession = options_.steps;
    report.totalSessions = options_.sessions;
    report.shardIndex = options_.shardIndex;
    report.shardCount = options_.shardCount;
    report.firstSession = firstSession();
    report.endSession = outOfTime_ ? firstSession() + sessionsPlayed_ : endSession();
    report.steps = steps_;
    report.seconds = seconds_;
    report.panelLayout = layoutFile_;
    report.panelControls = static_cast<int>(layout_.controls.size());
    report.reach = reach_;
    report.sourceLines = sourceLines_;
    report.referenceSourceLines = referenceLines_;
    report.search = explorer_ ? "guided" : "blind";
    report.outOfTime = outOfTime_;
    report.corpusFolder = options_.corpus;
    report.corpusRead = corpusRead_;
    report.corpusSkipped = corpusSkipped_;
    report.corpusPickedUp = corpusPickedUp_;
    report.corpusAdded = corpusWritten_;
    report.corpusTrimmed = corpusTrimmed_;
    report.corpusStepsTrimmed = corpusStepsTrimmed_;
    report.sharedBetweenWorkers = sharedBetweenWorkers_;
    if (explorer_) {
        report.behaviours = static_cast<long long>(explorer_->behaviours());
        report.corpus = static_cast<long long>(explorer_->corpusSize());
        report.mutated = static_cast<long long>(explorer_->mutated()) + unbarredCount(0);
        report.replacements =
            static_cast<long long>(explorer_->replacementsMade()) + unbarredCount(1);
        report.replacementsKept =
            static_cast<long long>(explorer_->replacementsKept()) + unbarredCount(2);
        report.dictionary = static_cast<long long>(explorer_->dictionary().words().size());
    }
    for (const Failure& f : failures_)
        report.failures.push_back(
            f.shrunkSteps < 0 ? ReportedFailure{f.session, f.step, f.kind, f.message, "", -1, -1}
                              : ReportedFailure{f.session, f.foundStep, f.kind, f.foundMessage,
                                                f.scenarioFile, f.shrunkSteps, f.step});
    return report;
}

ValidationResult ValidationRun::result() const {
    ValidationResult result;
    result.report = report();
    for (const Failure& f : failures_) // where each failed as generated, for people
        result.failedSteps.push_back(stepLine(f.played, f.shrunkSteps < 0 ? f.step : f.foundStep));
    result.sessionsPlayed = sessionsPlayed_ + corpusPlayed_;
    result.sessionsPlanned = endSession() - firstSession();
    // Keys the library itself names are the ones it can answer to.
    for (const std::string& key : reach_.parameterKeys)
        result.namedKeys += libraryWords_.count(key) != 0;
    if (explorer_)
        result.blocksSeen = static_cast<long long>(explorer_->blocksSeen());
    return result;
}
