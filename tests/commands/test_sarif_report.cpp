// Findings as code-scanning views take them: where each failure is, under
// which rule, and a fingerprint that stays while the fault does.
#include "failure_place.h"
#include "known_failures.h"
#include "sarif_report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string symbolized =
    "BREACH in step: script fault in control event 1 Take button=pressed: write to unmapped "
    "memory at 0x00000000, at PELDAN.dll+0x18f0 in PELDAN::take(void) "
    "(panels/Studio_A/PELDAN/selection.cpp:55), called from "
    "PELDAN::controlCallback(class controlEventView &) (panels/Studio_A/PELDAN/selection.cpp:17), "
    "from vesk_script_helper::callback(void *, int) (script_helper/vesk_script_helper.cpp:36), "
    "from ??";

// Only the session, kind and message vary between the failures built here; the kind is what
// failureRule reads, and the session tells apart failures that share a message.
ReportedFailure failure(const std::string& kind, const std::string& message, int session = 1) {
    return {session, 3, kind, message, "", -1, -1};
}

// The module and hex offset come from the first "at", the frames from "in" and each "called from"
// or "from"; a frame without a parenthesized place keeps its name and an empty file.
TEST(FailurePlace, ReadsTheModuleOffsetFramesAndCallers) {
    std::optional<FailurePlace> place = failurePlace(symbolized);
    ASSERT_TRUE(place);
    EXPECT_EQ(place->module, "PELDAN.dll");
    EXPECT_EQ(place->offset, 0x18f0u);
    ASSERT_EQ(place->frames.size(), 4u);
    EXPECT_EQ(place->frames[0].function, "PELDAN::take(void)");
    EXPECT_EQ(place->frames[0].file, "panels/Studio_A/PELDAN/selection.cpp");
    EXPECT_EQ(place->frames[0].line, 55);
    EXPECT_EQ(place->frames[2].function, "vesk_script_helper::callback(void *, int)");
    EXPECT_EQ(place->frames[2].line, 36);
    EXPECT_EQ(place->frames[3].function, "??"); // a caller without a line
    EXPECT_EQ(place->frames[3].file, "");
}

// A message with no "module+0x" place, or one whose offset is not hex, gives no place at all; a
// place with no " in " part gives the module and offset but no frames.
TEST(FailurePlace, MessagesWithoutAPlaceOrWithOddTextsAreReadSafely) {
    EXPECT_FALSE(failurePlace("the script crashed with signal 11 (Segmentation fault)"));
    EXPECT_FALSE(failurePlace("at +0x12, at PELDAN.dll+0xZZ"));
    std::optional<FailurePlace> bare = failurePlace("x, at PELDAN.dll+0x2a");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->frames.empty());
    // A symbol name of any length, as a hostile PDB could give, is read whole.
    std::string name(200000, 'f');
    std::optional<FailurePlace> longName =
        failurePlace("at M.dll+0x1 in " + name + " (a.cpp:9), called from " + name);
    ASSERT_TRUE(longName);
    ASSERT_EQ(longName->frames.size(), 2u);
    EXPECT_EQ(longName->frames[0].function.size(), name.size());
    EXPECT_EQ(longName->frames[0].line, 9);
    // A thousand callers are read without error but kept to at most 32 frames.
    std::string manyCallers = "at M.dll+0x1 in f, called from g";
    for (int i = 0; i < 1000; ++i)
        manyCallers += ", from g";
    EXPECT_LE(failurePlace(manyCallers)->frames.size(), 32u);
}

// The rule comes from the kind: the two heap breaches have the placeholder message "...", and both
// signal and exit endings are crashes; a slow step and a step that never finished share "hang".
TEST(FailurePlace, EachKindOfFailureHasItsRule) {
    const std::vector<std::pair<ReportedFailure, std::string>> cases = {
        {failure("breach: script fault in control event  Take button=pressed", symbolized),
         "crash"},
        {failure("crashed with signal 11", "the script crashed with signal 11 (SIGSEGV)"), "crash"},
        {failure("ended the process", "the script ended the process with exit status 3"), "crash"},
        {failure("breach: double free of the block at", "BREACH in step: double free"),
         "heap-breach"},
        {failure("breach: write past the end of the -byte block", "..."), "heap-breach"},
        {failure("did not finish a step within  ms", "the script did not finish a step within 5000 "
                                                     "ms"),
         "hang"},
        {failure("slow step", "the step took 300 ms, over its budget of 100 ms"), "hang"},
        {failure("divergence", "PELDAN.so sent X where PELDAN.dll sent Y"), "divergence"},
        {failure("breach: the script still holds  blocks", "..."), "leak"},
        {failure("left processes running", "the script left 2 processes running"),
         "processes-left-running"},
        {failure("breach: command does not parse", "..."), "host-rules"},
    };
    for (const auto& [f, rule] : cases)
        EXPECT_EQ(failureRule(f), rule) << f.kind;
}

// failurePlaces looks across the whole list: session 4 has only "PELDAN.dll+0x18f0", so it takes
// the four frames of session 5 at that same address, while session 6 at 0x2000 has no partner and
// stays frameless.
TEST(FailurePlace, AnUnsymbolizedFailureBorrowsTheFramesOfOneAtTheSameAddress) {
    std::vector<ReportedFailure> failures = {
        failure("breach: script fault", "BREACH: script fault ..., at PELDAN.dll+0x18f0", 4),
        failure("breach: script fault", symbolized, 5),
        failure("breach: script fault", "BREACH: script fault ..., at PELDAN.dll+0x2000", 6)};
    std::vector<std::optional<FailurePlace>> places = failurePlaces(failures);
    ASSERT_EQ(places.size(), 3u);
    ASSERT_EQ(places[0]->frames.size(), 4u);
    EXPECT_TRUE(places[2]->frames.empty());
    // Same fault, same fingerprint, though only one was symbolized; file by
    // name alone, so a build folder or a moved line does not change it.
    EXPECT_EQ(failureFingerprint(failures[0], places[0]), "crash:selection.cpp:PELDAN::take(void)");
    EXPECT_EQ(failureFingerprint(failures[1], places[1]), "crash:selection.cpp:PELDAN::take(void)");
    EXPECT_EQ(failureFingerprint(failures[2], places[2]), "crash:PELDAN.dll+8192");
}

// One report with a placed and an unplaced failure checks the SARIF shape: the rule index points
// into the driver's rules, and the first frame gives the file and start line.
TEST(SarifReport, ResultsArePlacedByFileAndLineOrByModuleAndSayIfTheyAreNew) {
    ValidateReport report;
    report.library = "PELDAN.dll";
    report.failures = {failure("breach: script fault", symbolized, 5),
                       failure("crashed with signal 6", "the script aborted with signal 6", 9)};
    report.failures[0].scenario = "out dir/seed-1-session-5.scenario";
    report.failures[0].shrunkSteps = 3;
    const std::set<std::string> known = {"crash:selection.cpp:PELDAN::take(void)"};
    nlohmann::json log = sarifLog(report, {"panel-host", "9.9"}, &known);
    EXPECT_EQ(log["version"], "2.1.0");
    const nlohmann::json& run = log["runs"][0];
    EXPECT_EQ(run["tool"]["driver"]["version"], "9.9");
    ASSERT_EQ(run["results"].size(), 2u);
    const nlohmann::json& placed = run["results"][0];
    EXPECT_EQ(placed["ruleId"], "crash");
    EXPECT_EQ(run["tool"]["driver"]["rules"][placed["ruleIndex"].get<int>()]["id"], "crash");
    const nlohmann::json& physical = placed["locations"][0]["physicalLocation"];
    EXPECT_EQ(physical["artifactLocation"]["uri"], "panels/Studio_A/PELDAN/selection.cpp");
    EXPECT_EQ(physical["region"]["startLine"], 55);
    EXPECT_EQ(placed["stacks"][0]["frames"].size(), 4u);
    // The scenario path is written as a URI, so its space becomes "%20".
    EXPECT_EQ(placed["attachments"][0]["artifactLocation"]["uri"],
              "out%20dir/seed-1-session-5.scenario");
    // The known list decides the baseline state: a fingerprint on it is "unchanged", one not on it
    // "new", and with no list given no state is written at all.
    EXPECT_EQ(placed["baselineState"], "unchanged");
    const nlohmann::json& unplaced = run["results"][1];
    EXPECT_FALSE(unplaced["locations"][0].contains("physicalLocation"));
    // The signal-6 message has no module place, so its location falls back to the report's library
    // as a logical location.
    EXPECT_EQ(unplaced["locations"][0]["logicalLocations"][0]["fullyQualifiedName"], "PELDAN.dll");
    EXPECT_EQ(unplaced["baselineState"], "new");
    EXPECT_FALSE(sarifLog(report, {"panel-host", "9.9"})["runs"][0]["results"][0].contains(
        "baselineState")); // no list given, nothing to say

    // A run that could not start: no results, and the tool's own error.
    nlohmann::json failed =
        sarifLog(ValidateReport{}, {"panel-host", "9.9"}, nullptr, "cannot load");
    EXPECT_TRUE(failed["runs"][0]["results"].empty());
    EXPECT_FALSE(failed["runs"][0]["invocations"][0]["executionSuccessful"]);
}

TEST(KnownFailures, AListSkipsCommentsAndBlankLines) {
    const std::string path = ::testing::TempDir() + "known-failures.txt";
    // Leading and trailing spaces and a trailing carriage return are stripped, while a "#" inside
    // an entry stays part of it.
    std::ofstream(path)
        << "# accepted until the fix lands\n\n  crash:selection.cpp:PELDAN::take(void)  \r\n"
           "hang:the #2 step\n";
    std::set<std::string> known;
    std::string why;
    ASSERT_TRUE(readKnownFailures(path, known, why)) << why;
    EXPECT_EQ(known, (std::set<std::string>{"crash:selection.cpp:PELDAN::take(void)",
                                            "hang:the #2 step"}));
    // A file that cannot be read returns false and puts a reason in `why`.
    EXPECT_FALSE(readKnownFailures(path + ".missing", known, why));
    EXPECT_FALSE(why.empty());

    ValidateReport report;
    report.failures = {failure("breach: script fault", "BREACH ..., at PELDAN.dll+0x18f0", 4),
                       failure("breach: script fault", symbolized, 5),
                       failure("crashed with signal 6", "the script aborted with signal 6", 9)};
    KnownSplit split = splitKnown(report, known);
    EXPECT_EQ(split.known, 2); // the unsymbolized one is the same fault
    // A failure with no place is fingerprinted as its rule and kind, so the signal-6 crash appears
    // as "crash:crashed with signal 6".
    EXPECT_EQ(split.fresh, std::set<std::string>{"crash:crashed with signal 6"});
}

} // namespace
