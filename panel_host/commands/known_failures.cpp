/*
 * Reads a list of accepted fingerprints and splits a report's failures into those listed and those
 * not. Each failure is placed and fingerprinted through failure_place, so a list entry matches
 * exactly what the SARIF fingerprint gives.
 */
#include "known_failures.h"

#include "failure_place.h"
#include "text_file.h"

bool readKnownFailures(const std::string& path, std::set<std::string>& known, std::string& why) {
    std::string text;
    if (!readTextFile(path, text, why))
        return false;
    // Lines split on '\n'. Spaces, tabs and '\r' are trimmed at both ends, so a file with CRLF
    // line ends matches. A '#' after leading blanks still marks a comment.
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        known.insert(line.substr(first, line.find_last_not_of(" \t\r") - first + 1));
    }
    return true;
}

// known counts each listed failure, repeats included. fresh is a set, so two new failures with the
// same fingerprint are listed once.
KnownSplit splitKnown(const ValidateReport& report, const std::set<std::string>& known) {
    KnownSplit split;
    std::vector<std::optional<FailurePlace>> places = failurePlaces(report.failures);
    for (std::size_t i = 0; i < report.failures.size(); ++i) {
        std::string fingerprint = failureFingerprint(report.failures[i], places[i]);
        if (known.count(fingerprint))
            ++split.known;
        else
            split.fresh.insert(fingerprint);
    }
    return split;
}
