// Several --corpus folders made into one small one, as afl-cmin and
// libFuzzer's merge do: every session is played on the library, and the
// fewest sessions (then the fewest bytes) that reach everything the union
// reaches are kept. What a session reaches is what the guided search counts
// as new: the script's answers to each step and each answer beside the one
// before, and the code blocks and their hit counts where the route sees them.
#ifndef CORPUS_MERGE_H
#define CORPUS_MERGE_H

#include <cstdint>
#include <string>
#include <vector>

struct CorpusMergeOptions {
    std::string library;
    std::string layoutFile; // the panel the sessions press, over the one the script shows
    std::string out;        // a new or empty folder
    std::vector<std::string> in;
    int jobs = 0; // batches played at once; 0: one a core
    int hangTimeoutMs = 5000;
};

struct CorpusReach {
    long long responses = 0; // answers, and answers beside the one before
    long long blocks = 0;    // code blocks and their hit counts
    bool operator==(const CorpusReach& other) const {
        return responses == other.responses && blocks == other.blocks;
    }
};

struct CorpusMergeResult {
    enum End { merged, badInput, cannotLoad, noPanel } end = merged;
    std::string why; // when it did not merge
    int sessionsIn = 0, skipped = 0, failed = 0, sessionsOut = 0;
    long long bytesIn = 0, bytesOut = 0;
    CorpusReach reachIn;  // of every session read that passed
    CorpusReach reachOut; // of the kept sessions, played again from OUT
};

// Reads, plays, chooses and writes; nothing is written when it cannot merge.
CorpusMergeResult mergeCorpora(const CorpusMergeOptions& options);

// The sessions to keep: the fewest whose features together are all of
// `features`' union, fewer bytes first among equals (greedy, as set covers
// are chosen in practice). Indexes into `features`, in ascending order.
std::vector<size_t> smallestCover(const std::vector<std::vector<std::uint64_t>>& features,
                                  const std::vector<long long>& bytes);

// A child's coverage only grows from one session to the next, so each
// session's blocks as played (`reached`, in play order) hold its
// predecessors' too. Its own: what it adds to the session before it, or all
// of them where they shrank (a new child, after one ended). Each is a part of
// what the session reached alone; together they are all the union.
std::vector<std::vector<std::uint64_t>>
ownBlocks(const std::vector<std::vector<std::uint64_t>>& reached);

#endif
