// Failures a team has accepted, by fingerprint (failure_place.h): a run that
// finds only those passes, so that a CI check fails on a new finding alone.
#ifndef KNOWN_FAILURES_H
#define KNOWN_FAILURES_H

#include "validation_report.h"

#include <set>
#include <string>

// The fingerprints in a list of known failures: one a line; blank lines and
// lines that begin with '#' are left out. False with the reason when it
// cannot be read.
bool readKnownFailures(const std::string& path, std::set<std::string>& known, std::string& why);

struct KnownSplit {
    int known = 0;               // failures whose fingerprint is listed
    std::set<std::string> fresh; // the fingerprints of the others
};
KnownSplit splitKnown(const ValidateReport& report, const std::set<std::string>& known);

#endif
