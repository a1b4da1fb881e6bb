/*
 * Merges several corpus folders into one small one: each session is read once, played, reduced to
 * the features it reaches, and a greedy cover of those features is written to an empty output
 * folder. playAll plays sessions in batches through runInWorkers, where each batch comes back as
 * three frames (features, failure flags, cannot-load reason) that the parent decodes.
 * smallestCover then picks indexes from those features and mergeCorpora writes them. The kept
 * sessions are played a second time so that reachOut is measured rather than assumed. Every
 * refusal happens before makeFolders, so nothing is written then.
 */
#include "corpus_merge.h"

#include "corpus_folder.h"
#include "failure_review.h"
#include "outcome_frames.h"
#include "panel_choice.h"
#include "session_batch.h"
#include "session_features.h"
#include "validation_options.h"
#include "worker_pool.h"

#include <algorithm>
#include <dirent.h>
#include <queue>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unordered_set>

namespace {

using Lines = std::vector<std::string>;
using Features = std::vector<std::uint64_t>;

// Each line counts one byte more than its size, as if it ended in a newline: lines "ab" and "c"
// give 3 + 2 = 5.
long long bytesOf(const Lines& lines) {
    long long bytes = 0;
    for (const std::string& line : lines)
        bytes += static_cast<long long>(line.size()) + 1;
    return bytes;
}

// A folder that is not there yet, or holds nothing: merging never deletes.
bool emptyOrMissing(const std::string& folder) {
    DIR* entries = opendir(folder.c_str());
    if (entries == nullptr)
        return true;
    bool empty = true;
    // Every entry is read even after a real one is seen; any name besides "." and ".." makes the
    // result false.
    while (dirent* entry = readdir(entries)) {
        std::string name = entry->d_name;
        empty &= name == "." || name == "..";
    }
    closedir(entries);
    return empty;
}

bool isFolder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// What each session reaches, as the search's features; a session that
// failed gets nothing and is marked: a failure is for validate to report.
struct Played {
    std::vector<Features> features;
    std::vector<bool> failed;
    std::unordered_set<std::uint64_t> blocks; // which features are code blocks
    std::string cannotLoad;                   // why, when the library could not be loaded at all
};

Played playAll(const std::vector<Lines>& sessions, const CorpusMergeOptions& options) {
    BatchSettings settings;
    settings.session.library = options.library;
    settings.session.countHits = true;
    settings.hangTimeoutMs = options.hangTimeoutMs;
    // Rounds up, so a partial batch at the end still gets played: with a batch size of 4, 10
    // sessions make 3 batches.
    size_t batches = (sessions.size() + sessionBatchSize - 1) / sessionBatchSize;
    auto work = [&](size_t b) {
        size_t first = b * sessionBatchSize;
        std::vector<Lines> batch(
            sessions.begin() + static_cast<long>(first),
            sessions.begin() +
                static_cast<long>(std::min(sessions.size(), first + sessionBatchSize)));
        std::vector<SessionOutcome> outcomes = runSessionBatch(settings, batch, nullptr);
        std::vector<SessionFeatures> features;
        std::vector<std::vector<std::uint64_t>> reached;
        std::vector<int> failed;
        for (size_t i = 0; i < outcomes.size(); ++i) {
            features.push_back(sessionFeatures(batch[i], outcomes[i]));
            // Only responses and blocks are read below, so the rest is dropped before it is
            // encoded.
            features.back().sentWords.clear();
            features.back().replacements.clear();
            reached.push_back(features.back().blocks);
            failed.push_back(outcomes[i].failed ? 1 : 0);
        }
        // A session is kept for the blocks it reached itself, not for those
        // an earlier session of its child reached.
        std::vector<std::vector<std::uint64_t>> own = ownBlocks(reached);
        for (size_t i = 0; i < features.size(); ++i)
            features[i].blocks = std::move(own[i]);
        std::string why =
            !outcomes.empty() && outcomes.front().cannotLoad ? outcomes.front().message : "";
        return frameOf(encodeFeatures(features)) + frameOf(encodeCounts(failed)) + frameOf(why);
    };
    int jobs = options.jobs > 0
                   ? options.jobs
                   : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::optional<std::string>> results = runInWorkers(batches, jobs, work, nullptr);
    Played played;
    for (size_t b = 0; b < batches; ++b) {
        // The last batch may be short: 10 sessions in batches of 4 give b = 2 a count of min(10 -
        // 8, 4) = 2.
        size_t count =
            std::min(sessions.size() - b * sessionBatchSize, static_cast<size_t>(sessionBatchSize));
        std::vector<SessionFeatures> features;
        std::vector<int> failed;
        std::string featureBody, failedBody, why;
        std::size_t at = 0;
        // Any missing frame, undecodable body or wrong count makes the whole batch unsound. Each
        // of its sessions is then marked failed with no features, so none of them can be kept.
        bool whole = results[b] && takeFrame(*results[b], at, featureBody) &&
                     takeFrame(*results[b], at, failedBody) && takeFrame(*results[b], at, why) &&
                     decodeFeatures(featureBody, features) && decodeCounts(failedBody, failed) &&
                     features.size() == count && failed.size() == count;
        if (!why.empty() && played.cannotLoad.empty())
            played.cannotLoad = why;
        for (size_t i = 0; i < count; ++i) {
            // Because `whole` is checked first, `failed[i]` is read only when its size is known to
            // be `count`.
            bool sound = whole && failed[i] == 0;
            Features reached;
            if (sound) {
                played.blocks.insert(features[i].blocks.begin(), features[i].blocks.end());
                reached = features[i].responses;
                reached.insert(reached.end(), features[i].blocks.begin(), features[i].blocks.end());
                // Sorting and removing duplicates makes the vector's size the number of distinct
                // features, which smallestCover takes as a session's first gain.
                std::sort(reached.begin(), reached.end());
                reached.erase(std::unique(reached.begin(), reached.end()), reached.end());
            }
            played.features.push_back(std::move(reached));
            played.failed.push_back(!sound);
        }
    }
    return played;
}

// Each distinct feature is counted once across the chosen sessions. It counts as a block when any
// session reported it among its blocks, and as a response otherwise.
CorpusReach reachOf(const Played& played, const std::vector<size_t>& which) {
    std::unordered_set<std::uint64_t> all;
    for (size_t i : which)
        all.insert(played.features[i].begin(), played.features[i].end());
    CorpusReach reach;
    for (std::uint64_t feature : all)
        ++(played.blocks.count(feature) ? reach.blocks : reach.responses);
    return reach;
}

} // namespace

std::vector<size_t> smallestCover(const std::vector<Features>& features,
                                  const std::vector<long long>& bytes) {
    // Lazy greedy: a session's gain only falls as others are chosen, so one
    // whose gain, worked out again, still leads the queue is the best now.
    // (gain, fewer bytes, earlier file): the greatest leads.
    using Candidate = std::tuple<size_t, long long, long long>;
    // The bytes and the index are negated so that the max-heap puts fewer bytes, then the earlier
    // index, first among equal gains. For two sessions of gain 3 and 10 and 20 bytes, -10 beats
    // -20.
    std::priority_queue<Candidate> queue;
    for (size_t i = 0; i < features.size(); ++i)
        if (!features[i].empty())
            queue.push({features[i].size(), -bytes[i], -static_cast<long long>(i)});
    std::unordered_set<std::uint64_t> covered;
    std::vector<size_t> chosen;
    while (!queue.empty()) {
        auto [was, fewerBytes, earlier] = queue.top();
        queue.pop();
        size_t index = static_cast<size_t>(-earlier);
        size_t gain = 0;
        for (std::uint64_t f : features[index])
            gain += covered.count(f) == 0;
        if (gain == 0)
            continue;
        // A stale gain goes back in with its current value. The session is taken only when its
        // recomputed gain is still at least what it was queued with.
        if (gain < was) {
            queue.push({gain, fewerBytes, earlier});
            continue;
        }
        chosen.push_back(index);
        covered.insert(features[index].begin(), features[index].end());
    }
    // Ascending order makes sessions get written in the order they were read.
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

CorpusMergeResult mergeCorpora(const CorpusMergeOptions& options) {
    CorpusMergeResult result;
    auto refuse = [&](CorpusMergeResult::End end, const std::string& why) {
        result.end = end;
        result.why = why;
        return result;
    };
    for (const std::string& folder : options.in)
        if (!isFolder(folder))
            return refuse(CorpusMergeResult::badInput, folder + ": not a folder");
    // The output folder is checked before anything is played, so a full folder costs no play time.
    if (!emptyOrMissing(options.out))
        return refuse(CorpusMergeResult::badInput,
                      options.out + ": not empty (corpus-merge writes into a new or empty folder)");
    PanelChoice choice;
    std::string why;
    if (!choosePanel(options.library, options.layoutFile, options.hangTimeoutMs, choice, why))
        return refuse(CorpusMergeResult::badInput, why);
    if (choice.cannotLoad)
        return refuse(CorpusMergeResult::cannotLoad, choice.source);
    if (choice.layout.controls.empty())
        return refuse(CorpusMergeResult::noPanel,
                      "no panel to play the sessions on (give one with --layout FILE)");
    std::vector<Lines> sessions;
    // `known` is shared across folders, so a session whose name was already read from an earlier
    // folder is not read again.
    std::set<std::string> known; // a session in two folders has one name: read once
    for (const std::string& folder : options.in) {
        CorpusSessions read = readCorpusFolder(folder, choice.layout, known);
        result.skipped += read.skipped;
        for (Lines& lines : read.sessions)
            sessions.push_back(std::move(lines));
    }
    Played played = playAll(sessions, options);
    // This returns before makeFolders, so a library that fails to load leaves the output
    // untouched.
    if (!played.cannotLoad.empty())
        return refuse(CorpusMergeResult::cannotLoad, played.cannotLoad);
    std::vector<long long> bytes;
    std::vector<size_t> passed;
    for (size_t i = 0; i < sessions.size(); ++i) {
        bytes.push_back(bytesOf(sessions[i]));
        result.bytesIn += bytes.back();
        if (played.failed[i])
            ++result.failed;
        else
            passed.push_back(i);
    }
    result.sessionsIn = static_cast<int>(sessions.size());
    std::vector<size_t> kept = smallestCover(played.features, bytes);
    makeFolders(options.out);
    std::vector<Lines> written;
    for (size_t i : kept) {
        // An empty path from writeCorpusSession is taken as a failed write.
        if (writeCorpusSession(options.out, sessions[i]).empty())
            return refuse(CorpusMergeResult::badInput, options.out + ": cannot write a session");
        result.bytesOut += bytes[i];
        written.push_back(sessions[i]);
    }
    result.sessionsOut = static_cast<int>(kept.size());
    // What OUT reaches is measured, not assumed: its sessions are played again.
    Played again = playAll(written, options);
    std::vector<size_t> everyOut(written.size());
    for (size_t i = 0; i < everyOut.size(); ++i)
        everyOut[i] = i;
    // Failed sessions contribute nothing to either side. The input reach is taken over the passing
    // sessions only, so the two reaches are comparable.
    result.reachIn = reachOf(played, passed);
    result.reachOut = reachOf(again, everyOut);
    return result;
}

// The blocks before are compared with the current session's blocks. When every one of them is
// still present, the session owns only the new ones; otherwise it owns all of its blocks. For
// reached = {1,2}, {1,2,3}, {4}, the result is {1,2}, {3}, {4}. The first entry keeps everything,
// because `before` starts empty.
std::vector<std::vector<std::uint64_t>>
ownBlocks(const std::vector<std::vector<std::uint64_t>>& reached) {
    std::vector<std::vector<std::uint64_t>> own;
    std::unordered_set<std::uint64_t> before;
    for (const std::vector<std::uint64_t>& blocks : reached) {
        std::unordered_set<std::uint64_t> now(blocks.begin(), blocks.end());
        bool grew = std::all_of(before.begin(), before.end(),
                                [&](std::uint64_t block) { return now.count(block) > 0; });
        std::vector<std::uint64_t> mine;
        for (std::uint64_t block : blocks)
            if (!grew || before.count(block) == 0)
                mine.push_back(block);
        own.push_back(std::move(mine));
        before = std::move(now);
    }
    return own;
}
