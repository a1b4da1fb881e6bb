// Where a validate failure happened and what kind it is, read back from its
// message as validate prints it ("..., at MODULE+0xOFFSET in FUNCTION
// (FILE:LINE), called from F (FILE:LINE), from G"), so a report merged from
// the JSON of shards can place it as well as the run that found it.
#ifndef FAILURE_PLACE_H
#define FAILURE_PLACE_H

#include "validation_report.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SourcePlace {
    std::string function; // "?" when the symbols gave none
    std::string file;     // empty when the symbols gave no line
    int line = 0;
};

struct FailurePlace {
    std::string module; // empty: the message names no code address
    std::uint32_t offset = 0;
    std::vector<SourcePlace> frames; // the faulting frame first, then its callers
};

// The code place a message names, if any; frames only where symbols were read.
std::optional<FailurePlace> failurePlace(const std::string& message);

// Each failure's place. Only the failures a run shrinks are symbolized, so
// one that names a module and offset alone borrows the frames of another at
// the same address.
std::vector<std::optional<FailurePlace>>
failurePlaces(const std::vector<ReportedFailure>& failures);

// The rule a failure breaks: "crash", "heap-breach", "hang", "divergence",
// "leak", "processes-left-running", or "host-rules" for any other breach of
// what a strict host allows.
std::string failureRule(const ReportedFailure& failure);

// A name for a finding that stays the same from build to build and run to
// run while the fault is the same one: the rule and, where known, the file
// and function (lines move with every edit), else the module and offset,
// else the failure's kind. What a list of known failures holds.
std::string failureFingerprint(const ReportedFailure& failure,
                               const std::optional<FailurePlace>& place);

#endif
