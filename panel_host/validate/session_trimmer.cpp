#include "session_trimmer.h"

#include <algorithm>

namespace {

bool isStartup(const std::string& line) {
    return line.rfind("startup ", 0) == 0;
}

// `steps` with the runs of `chunk` steps that begin at `starts` taken out.
TrimLines without(const TrimLines& steps, const std::vector<size_t>& starts, size_t chunk) {
    TrimLines kept;
    size_t next = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        while (next < starts.size() && starts[next] + chunk <= i)
            ++next;
        if (next < starts.size() && i >= starts[next])
            continue;
        kept.push_back(steps[i]);
    }
    return kept;
}

TrimLines joined(const TrimLines& startup, const TrimLines& steps) {
    TrimLines lines = startup;
    lines.insert(lines.end(), steps.begin(), steps.end());
    return lines;
}

size_t firstChunk(size_t steps) {
    size_t chunk = 1;
    while (chunk * 16 < steps)
        chunk *= 2;
    return chunk;
}

} // namespace

TrimLines trimSession(const TrimLines& lines, const ReachesAll& reachesAll, int maxPlays,
                      int& plays) {
    TrimLines startup, steps;
    for (const std::string& line : lines)
        (isStartup(line) ? startup : steps).push_back(line);
    // A pass that took steps out is made again at the same length: runs that
    // could not go together may go one after another.
    bool again = false;
    for (size_t chunk = firstChunk(steps.size()); chunk >= 1 && plays < maxPlays;
         chunk = again ? chunk : chunk / 2) {
        again = false;
        // One candidate a run taken out; never all the steps: a session acts.
        std::vector<size_t> starts;
        for (size_t at = 0; at < steps.size() && chunk < steps.size(); at += chunk)
            if (static_cast<int>(starts.size()) < maxPlays - plays)
                starts.push_back(at);
        if (starts.empty())
            continue;
        std::vector<TrimLines> candidates;
        for (size_t at : starts)
            candidates.push_back(joined(startup, without(steps, {at}, chunk)));
        std::optional<std::vector<bool>> reached = reachesAll(candidates);
        plays += static_cast<int>(candidates.size());
        if (!reached || reached->size() != candidates.size())
            break;
        std::vector<size_t> removable;
        for (size_t i = 0; i < starts.size(); ++i)
            if ((*reached)[i])
                removable.push_back(starts[i]);
        if (removable.empty())
            continue;
        // Every run that could go alone, together; if they need each other,
        // the first alone (already played).
        TrimLines together = without(steps, removable, chunk);
        std::optional<std::vector<bool>> both;
        if (removable.size() > 1 && !together.empty() && plays < maxPlays) {
            both = reachesAll({joined(startup, together)});
            ++plays;
        }
        bool all = both && both->size() == 1 && (*both)[0];
        steps = all ? together : without(steps, {removable[0]}, chunk);
        again = !all && removable.size() > 1;
    }
    return joined(startup, steps);
}
