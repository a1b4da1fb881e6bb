// Trims a session that reached new code to fewer steps that still reach all
// the code it reached, as fuzzers trim their queue: runs of steps taken out,
// halving in length, each pass's candidates played as one batch. A trimmed
// session leaves room for steps after it and plays faster in every session
// built on it.
#ifndef SESSION_TRIMMER_H
#define SESSION_TRIMMER_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

using TrimLines = std::vector<std::string>;

// Plays candidates (startup lines, then steps) and says of each whether it
// reaches all the session reached; nothing when they could not all be played
// (the run's time ran out), which ends the trimming.
using ReachesAll =
    std::function<std::optional<std::vector<bool>>(const std::vector<TrimLines>& candidates)>;

// `lines` trimmed with at most `maxPlays` candidates played; `plays` counts them.
TrimLines trimSession(const TrimLines& lines, const ReachesAll& reachesAll, int maxPlays,
                      int& plays);

#endif
