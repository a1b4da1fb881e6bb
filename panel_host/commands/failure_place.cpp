/*
 * Reads failure messages back into code places and names them. failurePlace finds the first "at
 * MODULE+0xOFFSET" in a message and, when " in " follows at once, uses sourceFrames and
 * sourcePlace to split the frame chain into function, file and line. failurePlaces does this for
 * every failure in a report and lets a failure without frames borrow the frames of another at the
 * same module and offset. failureRule sorts a failure into a rule id by matching text in its kind
 * and message. failureFingerprint joins that rule with the most exact place known.
 */
#include "failure_place.h"

#include "session_runner.h"

#include <cctype>
#include <cstring>
#include <map>

namespace {

// A message's chain yields at most this many frames. Callers past the 32nd are dropped.
constexpr std::size_t maxFrames = 32;

// "FUNCTION (FILE:LINE)" or "FUNCTION" alone. Read by hand, not by a
// regular expression: a name from a library's symbols may be of any length.
SourcePlace sourcePlace(const std::string& frame) {
    std::size_t open = frame.rfind(" (");
    std::size_t colon = frame.rfind(':');
    if (open != std::string::npos && colon != std::string::npos && colon > open + 2 &&
        frame.size() >= colon + 3 && frame.back() == ')') {
        // At most nine decimal digits are accepted, so std::stoi cannot go past the range of int.
        // A longer or non-numeric line keeps the whole frame as a function name.
        std::string digits = frame.substr(colon + 1, frame.size() - colon - 2);
        if (digits.size() <= 9 && digits.find_first_not_of("0123456789") == std::string::npos)
            return {frame.substr(0, open), frame.substr(open + 2, colon - open - 2),
                    std::stoi(digits)};
    }
    return {frame.empty() ? "?" : frame, "", 0};
}

bool isModuleChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_.$~-", c) != nullptr;
}

// The frames after " in ": the first, then each caller.
std::vector<SourcePlace> sourceFrames(std::string text) {
    // The first frame ends at ", called from " and each later one at ", from ". When a separator
    // is missing, find gives npos and substr takes the rest of the text. For example, "f (a.c:1),
    // called from g (b.c:2), from h" gives three frames, the last without a file.
    std::vector<SourcePlace> frames;
    const std::string called = ", called from ", from = ", from ";
    std::size_t end = text.find(called);
    std::size_t next = end == std::string::npos ? end : end + called.size();
    frames.push_back(sourcePlace(text.substr(0, end)));
    while (next != std::string::npos && frames.size() < maxFrames) {
        end = text.find(from, next);
        frames.push_back(sourcePlace(text.substr(next, end - next)));
        next = end == std::string::npos ? end : end + from.size();
    }
    return frames;
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

} // namespace

// Each "at " is tried in turn, so a match inside a word or without "+0x" is skipped. The module
// runs to at most 256 name characters. The offset runs to at most 8 hex digits, so it always fits
// the uint32_t. For example, "crashed at libp.so+0x1a2b in draw (p.c:7)" gives module "libp.so",
// offset 6699, and one frame.
std::optional<FailurePlace> failurePlace(const std::string& message) {
    // The first "at MODULE+0xOFFSET".
    for (std::size_t at = message.find("at "); at != std::string::npos;
         at = message.find("at ", at + 1)) {
        std::size_t start = at + 3, end = start;
        while (end < message.size() && end - start <= 255 && isModuleChar(message[end]))
            ++end;
        if (end == start || message.compare(end, 3, "+0x") != 0)
            continue;
        std::size_t digits = end + 3, stop = digits;
        while (stop < message.size() && stop - digits < 8 &&
               std::isxdigit(static_cast<unsigned char>(message[stop])))
            ++stop;
        if (stop == digits)
            continue;
        FailurePlace place;
        place.module = message.substr(start, end - start);
        place.offset = static_cast<std::uint32_t>(
            std::stoul(message.substr(digits, stop - digits), nullptr, 16));
        // Frames are read only when " in " comes directly after the hex digits. Otherwise the
        // place has a module and an offset but no frames.
        if (message.compare(stop, 4, " in ") == 0)
            place.frames = sourceFrames(message.substr(stop + 4));
        return place;
    }
    return std::nullopt;
}

// Two passes are used so a symbolized failure can lend its frames to one listed earlier. emplace
// keeps the first frames seen for each module and offset. The result has one entry per failure, in
// the report's order, and a failure with no code address gets nullopt.
std::vector<std::optional<FailurePlace>>
failurePlaces(const std::vector<ReportedFailure>& failures) {
    std::vector<std::optional<FailurePlace>> places;
    std::map<std::pair<std::string, std::uint32_t>, std::vector<SourcePlace>> symbolized;
    for (const ReportedFailure& failure : failures) {
        places.push_back(failurePlace(failure.message));
        if (places.back() && !places.back()->frames.empty())
            symbolized.emplace(std::make_pair(places.back()->module, places.back()->offset),
                               places.back()->frames);
    }
    for (std::optional<FailurePlace>& place : places) {
        if (!place || !place->frames.empty())
            continue;
        auto known = symbolized.find({place->module, place->offset});
        if (known != symbolized.end())
            place->frames = known->second;
    }
    return places;
}

// The checks run in order and the first match wins. For example, a kind that contains both "still
// holds" and "heap" is a "leak". A kind that matches none of them falls back to "host-rules".
std::string failureRule(const ReportedFailure& failure) {
    const std::string& kind = failure.kind;
    const std::string& message = failure.message;
    if (kind == "divergence")
        return "divergence";
    if (kind == leftProcessesKind)
        return "processes-left-running";
    if (kind == "slow step" || contains(message, "did not finish a step within"))
        return "hang";
    if (contains(kind, "still holds"))
        return "leak";
    if (contains(kind, "free of") || contains(kind, "write past the end") ||
        contains(kind, "hand-back of a buffer") || contains(kind, "heap"))
        return "heap-breach";
    if (contains(kind, "script fault") || contains(kind, "crashed") || contains(kind, "aborted") ||
        contains(kind, "ended the process") || contains(kind, "closed or replaced"))
        return "crash";
    return "host-rules";
}

// The file is cut to its last path component; when there is no separator, npos + 1 is 0 and the
// whole name is kept. Examples are "crash:p.c:draw", then "crash:libp.so+6699" with the offset in
// decimal, unlike the hex in messages, then "hang:slow step".
std::string failureFingerprint(const ReportedFailure& failure,
                               const std::optional<FailurePlace>& place) {
    std::string rule = failureRule(failure);
    if (place && !place->frames.empty() && !place->frames.front().file.empty()) {
        const SourcePlace& top = place->frames.front();
        std::string file = top.file.substr(top.file.find_last_of("/\\") + 1);
        return rule + ":" + file + ":" + top.function;
    }
    if (place)
        return rule + ":" + place->module + "+" + std::to_string(place->offset);
    return rule + ":" + failure.kind;
}
