// validate's guided search, in the manner of coverage-guided fuzzers: a
// corpus of sessions that showed new behaviour, and new sessions made from
// them by mutation (a run of steps inserted, deleted or repeated, fifteen
// ticks in a row among them; two sessions spliced; a value swapped for a
// dictionary word; a text grown or cut to a length binaries care about; a
// number swapped for one the script's code compared against),
// beside sessions drawn blind as before. It runs in the
// parent only; sessions are asked for and offered back in session order, so
// the same seed and inputs give the same sessions however many workers play.
#ifndef SESSION_EXPLORER_H
#define SESSION_EXPLORER_H

#include "panel_layout.h"
#include "search_dictionary.h"
#include "session_features.h"
#include "session_generator.h"
#include "text_file.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct ExploreSettings {
    std::uint64_t seed = 1;
    int steps = 100;     // a blind session's length
    int maxSteps = 200;  // a mutated session is cut to this
    int blindShare = 25; // percent of sessions drawn blind once the corpus has any
    // Percent of mutations built on a session that reached new code, while
    // any did: new code is the rarest news, and a corpus of thousands holding
    // a few such sessions would otherwise seldom build on them.
    int reacherShare = 50;
    int audioRouter = 7;
    size_t maxCorpus = 4096;
    // The longest text a mutation makes: the host's limit, or a level's own
    // longest when the run is held to one level (its budget is set for those).
    size_t maxText = maxScriptText;
};

// What the corpus made of a session offered: nothing new; news for this run
// alone (a new answer, a new pair of answers, a count in a new bucket); or
// news worth keeping across runs: code never reached, or where the script's
// code is not seen, a step's answer never seen. A corpus folder holds only
// the last kind: most sessions of a young search show some news, and a
// folder of them costs the next run its time replaying.
enum class Offered { dropped, kept, lasting };

class SessionExplorer {
  public:
    using Lines = std::vector<std::string>;
    using BlindSession = std::function<Lines(int session)>;

    SessionExplorer(const ExploreSettings& settings, const PanelLayout& layout,
                    SearchDictionary dictionary, BlindSession blind);

    // Session `index`'s lines: blind, or a mutation of the corpus as it is now.
    Lines session(int index);
    // What session `lines` showed, and whether (and how far) it was kept.
    Offered offer(const Lines& lines, const SessionFeatures& features, bool failed);
    // The session the last offer kept, put in the corpus as `lines` instead
    // (trimmed to fewer steps that reach what it reached).
    void reviseLastKept(const Lines& lines);

    size_t corpusSize() const { return corpus_.size(); }
    size_t behaviours() const { return responses_.size(); }
    size_t blocksSeen() const { return blockSessions_.size(); }
    size_t mutated() const { return mutated_; }
    // Input-to-state: sessions played with a step's value swapped for what the
    // script compared it with, and how many of those the corpus kept.
    size_t replacementsMade() const { return replacementsMade_; }
    size_t replacementsKept() const { return replacementsKept_; }
    // Whether a replacement is worth playing: a step the panel can take, and
    // not queued before (`tried`: the step up to the operand put in).
    bool worthReplacing(const std::string& line, const std::string& tried) const;
    // Steps that drew an answer never seen before, to put into other sessions.
    const std::vector<std::string>& telling() const { return telling_; }
    const SearchDictionary& dictionary() const { return dictionary_; }

    // Parameter messages pairing each of the library's identifiers with
    // itself alone and with its neighbours ("return" with "all"), played as
    // the first mutated sessions: a dictionary pass, as fuzzers make one.
    const std::vector<std::string>& sweep() const { return sweep_; }

    // For one of `workers` searching side by side from this same state: only
    // its share of the dictionary pass and of the replacements waiting, so
    // that no two play them twice.
    void keepShare(int worker, int workers);

    // The mutations, open for tests: each takes steps (no startup lines).
    Lines mutate(Lines steps, SessionRandom& random);

  private:
    // The corpus session a mutation builds on.
    const Lines& base(SessionRandom& random) const;
    Lines insertFresh(Lines steps, SessionRandom& random);
    Lines eraseRun(Lines steps, SessionRandom& random);
    Lines repeatRun(Lines steps, SessionRandom& random);
    Lines insertTicks(Lines steps, SessionRandom& random);
    Lines splice(Lines steps, SessionRandom& random);
    Lines dictionaryStep(Lines steps, SessionRandom& random);
    Lines insertTelling(Lines steps, SessionRandom& random);
    Lines resizeText(Lines steps, SessionRandom& random);
    Lines swapNumber(Lines steps, SessionRandom& random);
    // Queues the session with each replacement, a replaced step line once a run.
    bool onOwnControl(const std::string& step) const;
    void queueReplacements(const Lines& startup, const Lines& steps,
                           const std::vector<Replacement>& replacements);
    std::string wordStep(SessionRandom& random);
    const std::string& word(SessionRandom& random, bool oneToken);

    ExploreSettings settings_;
    PanelLayout layout_;
    SearchDictionary dictionary_;
    BlindSession blind_;
    std::vector<std::string> sweep_;
    size_t swept_ = 0;
    std::vector<Lines> corpus_;
    size_t lastKept_ = SIZE_MAX; // where the last offer kept its session
    // Corpus entries kept for reaching new code, and by entry the blocks it
    // was first to reach (none: not one of those); by block, how many
    // sessions offered reached it (every block seen).
    std::vector<size_t> reachers_;
    std::vector<std::vector<std::uint64_t>> ownBlocks_;
    std::unordered_map<std::uint64_t, std::uint32_t> blockSessions_;
    bool isReacher(size_t at) const { return at < ownBlocks_.size() && !ownBlocks_[at].empty(); }
    // How few sessions reached the rarest block that entry was first to reach.
    std::uint32_t rarity(size_t at) const;
    std::unordered_set<std::uint64_t> responses_;
    std::vector<std::string> telling_;
    std::vector<std::string> numbers_; // numbers the script compared against or sent
    std::unordered_set<std::string> numbersKnown_;
    std::unordered_set<std::string> tellingKnown_;
    size_t mutated_ = 0;
    std::deque<Lines> replacing_;                    // sessions waiting to be played
    std::unordered_set<std::uint64_t> replaced_;     // step lines already queued
    std::unordered_set<std::uint64_t> replacingNow_; // sessions played, not yet offered back
    size_t replacementsMade_ = 0, replacementsKept_ = 0;
};

// Splits a session's lines into its startup lines and its steps.
void splitSession(const std::vector<std::string>& lines, std::vector<std::string>& startup,
                  std::vector<std::string>& steps);

#endif
