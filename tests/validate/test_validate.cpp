// panel-host validate against libraries with known faults, the misbehaving
// test script, and PELDAN itself: faults are found, shrunk, and saved as
// scenarios that `panel-host run` replays to the same failure.
#include "panel_layout.h"
#include "session_generator.h"
#include "session_shrinker.h"
#include "shell_command.h"
#include "validate_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

// The planted library crashes in press Take. validate must exit 1, name the step, and save
// scenarios shrunk to between 3 and 10 actions. Each of these must replay the crash through
// `panel-host run`.
TEST_F(Validate, FindsAPlantedCrashAndShrinksItToAReplayableScenario) {
    ShellResult found = validate(PLANTED_CRASH);
    EXPECT_EQ(found.status, 1) << found.output;
    EXPECT_NE(found.output.find("failed in press Take: the script crashed with signal 11"),
              std::string::npos)
        << found.output;
    std::vector<std::string> saved = savedScenarios();
    ASSERT_FALSE(saved.empty()) << found.output;
    for (const std::string& scenario : saved) {
        // An upper bound of 10 shows shrinking actually ran.
        EXPECT_LE(actionCount(scenario), 10) << scenario;
        // The crash needs its feed, a source and Take: nothing shorter fails.
        EXPECT_GE(actionCount(scenario), 3) << scenario;
        ShellResult replay = panelHost(std::string("run ") + PLANTED_CRASH + " " + scenario);
        // run reports a crash with status 4, apart from the status 1 a divergence gives in the
        // next test.
        EXPECT_EQ(replay.status, 4) << replay.output;
        EXPECT_NE(replay.output.find("crashed with signal 11"), std::string::npos);
        // A crash must be reported as a crash, not as a mismatch on an expect line.
        EXPECT_EQ(replay.output.find("FAILED"), std::string::npos) << replay.output;
    }
}

TEST_F(Validate, FindsAPlantedDivergenceByComparingWithTheRealLibrary) {
    // With --compare, each session is also played on the reference library. The planted library's
    // differing reply must show up as a "script> RC 5 " line.
    ShellResult found =
        validate(std::string(PLANTED_DIVERGENCE) + " --compare " + PELDAN_LIBRARY_PATH);
    EXPECT_EQ(found.status, 1) << found.output;
    EXPECT_NE(found.output.find("script> RC 5 "), std::string::npos) << found.output;
    std::vector<std::string> saved = savedScenarios();
    ASSERT_FALSE(saved.empty()) << found.output;
    for (const std::string& scenario : saved) {
        EXPECT_LE(actionCount(scenario), 10) << scenario;
        // The divergence needs at least two actions, so a scenario shorter than that cannot be the
        // real failure.
        EXPECT_GE(actionCount(scenario), 2) << scenario;
        ShellResult planted = panelHost(std::string("run ") + PLANTED_DIVERGENCE + " " + scenario);
        // The saved expect lines come from the reference library. Replayed against the planted
        // one, they fail with status 1 and print FAILED.
        EXPECT_EQ(planted.status, 1) << planted.output;
        EXPECT_NE(planted.output.find("FAILED"), std::string::npos) << planted.output;
        EXPECT_NE(planted.output.find(" 195 "), std::string::npos) << planted.output;
        // The reference library sent what the expect lines say.
        ShellResult real = panelHost(std::string("run ") + PELDAN_LIBRARY_PATH + " " + scenario);
        EXPECT_EQ(real.status, 0) << real.output;
    }
}

// name is handed to the unruly library through the PANEL_SCRIPT_MISBEHAVIOUR setting and selects
// which fault it shows. said is a fragment the output must contain.
struct Misbehaviour {
    const char* name;
    const char* said;
};

TEST_F(Validate, EachMisbehaviourOfATestScriptFailsWithAClearMessage) {
    const Misbehaviour cases[] = {
        {"keep-reply", "BREACH in step: reply \"7\" was kept past the call that received it"},
        {"bad-command", "BREACH in step: command does not parse"},
        {"crash", "the script crashed with signal 11 (Segmentation fault)"},
        {"hang", "the script did not finish a step within 300 ms"},
        {"exit", "the script ended the process with exit status 0"},
        {"crash-at-load", "failed in the load: the script crashed with signal 11"},
        {"write-record", "BREACH in step: the script wrote into the host's control id"},
#if defined(SCRIPT_ALLOCATIONS_COUNTED)
        {"leak", "BREACH in delete: the script still holds 1 block ("},
#endif
    };
    for (const Misbehaviour& m : cases) {
        // Small runs keep each case quick. The 300 ms hang timeout is the figure the hang message
        // must quote.
        ShellResult found =
            validate(std::string(UNRULY_LIBRARY) + " --sessions 3 --steps 20 --hang-timeout 300",
                     std::string("PANEL_SCRIPT_MISBEHAVIOUR=") + m.name);
        EXPECT_EQ(found.status, 1) << m.name << "\n" << found.output;
        EXPECT_NE(found.output.find(m.said), std::string::npos) << m.name << "\n" << found.output;
        // Even when a session fails, the summary must count all 3 sessions, so a fault does not
        // end the run early.
        EXPECT_NE(found.output.find("validate: 3 sessions, "), std::string::npos) << found.output;
    }
}

// Every level from 1 to 5 must pass. Mutated runs are checked only for zero failures. Blind runs
// must report exactly 60 × 100 = 6000 steps.
TEST_F(Validate, PeldanPassesAtEveryLevel) {
    for (int level = 1; level <= 5; ++level) {
        ShellResult result = validate(std::string(PELDAN_LIBRARY_PATH) + " --sessions 60 --level " +
                                      std::to_string(level));
        EXPECT_EQ(result.status, 0) << "level " << level << "\n" << result.output;
        // Mutated sessions vary in length: only blind ones have 100 steps each.
        EXPECT_NE(result.output.find("validate: 60 sessions, "), std::string::npos)
            << result.output;
        EXPECT_NE(result.output.find(" steps, 0 failures"), std::string::npos) << result.output;
        ShellResult blind = validate(std::string(PELDAN_LIBRARY_PATH) +
                                     " --blind --sessions 60 --level " + std::to_string(level));
        EXPECT_NE(blind.output.find("validate: 60 sessions, 6000 steps, 0 failures"),
                  std::string::npos)
            << blind.output;
    }
}

TEST_F(Validate, JsonReportsTheRunAndTheSameSeedFindsTheSameFailures) {
    // Writes the report to its own file in the test folder. parse is given no callback and no
    // exceptions, so a missing or broken file comes back as a discarded value, which the ASSERT on
    // is_discarded catches.
    auto report = [&](const std::string& name, int seed) {
        std::string json = folder + "/" + name;
        validate(std::string(PLANTED_CRASH) + " --sessions 60 --seed " + std::to_string(seed) +
                 " --json " + json);
        std::ifstream in(json);
        return nlohmann::json::parse(in, nullptr, false);
    };
    nlohmann::json first = report("first.json", 7);
    nlohmann::json again = report("again.json", 7);
    nlohmann::json other = report("other.json", 8);
    ASSERT_FALSE(first.is_discarded());
    EXPECT_EQ(first["sessions"], 60);
    EXPECT_EQ(first["seed"], 7);
    ASSERT_TRUE(first["failures"].is_array());
    ASSERT_FALSE(first["failures"].empty());
    EXPECT_EQ(first["failures"][0]["kind"], "crashed with signal 11");
    auto sessionsOf = [](const nlohmann::json& r) {
        std::vector<int> sessions;
        for (const auto& f : r["failures"])
            sessions.push_back(f["session"]);
        return sessions;
    };
    // The same seed must fail in the same sessions with the same step total. Seed 8 must fail in
    // different sessions.
    EXPECT_EQ(sessionsOf(first), sessionsOf(again));
    EXPECT_EQ(first["steps"], again["steps"]);
    EXPECT_NE(sessionsOf(first), sessionsOf(other));
}

// Parallel workers and shards change how the sessions are spread, never what
// they find: the same failures at the same steps, with the same shrunk sizes.
// Blind, a shard is an exact part of the unsplit run.
TEST_F(Validate, JobsAndShardsGiveTheSameVerdictAsOneWorker) {
    auto report = [&](const std::string& name, const std::string& how) {
        std::string json = folder + "/" + name;
        // Blind runs of 150 sessions, so that the three shards below split them into 50 each.
        ShellResult result = validate(std::string(PLANTED_CRASH) +
                                      " --blind --sessions 150 --json " + json + " " + how);
        EXPECT_EQ(result.status, 1) << how << "\n" << result.output;
        // A blind session is drawn where it is played and drawn again for its
        // report: the step named is the one that crashed.
        for (std::size_t at = result.output.find(" failed in "); at != std::string::npos;
             at = result.output.find(" failed in ", at + 1))
            EXPECT_EQ(result.output.compare(at, 41, " failed in press Take: the script crashed"), 0)
                << how << "\n"
                << result.output.substr(at, 80);
        std::ifstream in(json);
        return nlohmann::json::parse(in, nullptr, false);
    };
    // Joins session, step, kind and shrunk size into one string per failure, so the job counts are
    // compared on all four at once.
    auto found = [](const nlohmann::json& r) {
        std::vector<std::string> failures;
        for (const auto& f : r["failures"])
            failures.push_back(std::to_string(f["session"].get<int>()) + " step " +
                               std::to_string(f["step"].get<int>()) + " " +
                               f["kind"].get<std::string>() + " shrunk to " +
                               std::to_string(f["shrunkSteps"].get<int>()));
        return failures;
    };
    nlohmann::json one = report("one.json", "--jobs 1");
    nlohmann::json two = report("two.json", "--jobs 2");
    ASSERT_FALSE(one.is_discarded());
    ASSERT_FALSE(one["failures"].empty());
    EXPECT_EQ(found(one), found(two));
    EXPECT_EQ(one["steps"], two["steps"]);

    // With 150 sessions, shard 1/3 must play exactly 50.
    nlohmann::json first = report("first.json", "--shard 1/3");
    report("second.json", "--shard 2/3");
    report("third.json", "--shard 3/3");
    EXPECT_EQ(first["sessions"], 50);
    // The shards are given out of order. The merged report must still match the one-worker run in
    // step total and in each failure's session and step, and exit 1 because failures remain.
    ShellResult merged =
        panelHost("merge-reports " + folder + "/third.json " + folder + "/first.json " + folder +
                  "/second.json --json " + folder + "/whole.json");
    EXPECT_EQ(merged.status, 1) << merged.output;
    EXPECT_NE(merged.output.find("validate: 150 sessions in 3 shards"), std::string::npos)
        << merged.output;
    std::ifstream in(folder + "/whole.json");
    nlohmann::json whole = nlohmann::json::parse(in, nullptr, false);
    ASSERT_FALSE(whole.is_discarded());
    EXPECT_EQ(whole["steps"], one["steps"]);
    auto sessionsAndSteps = [](const nlohmann::json& r) {
        std::vector<std::pair<int, int>> out;
        for (const auto& f : r["failures"])
            out.push_back({f["session"], f["step"]});
        return out;
    };
    EXPECT_EQ(sessionsAndSteps(whole), sessionsAndSteps(one));

    // Merging a single report is refused with status 2.
    EXPECT_EQ(
        panelHost("merge-reports " + folder + "/first.json --json " + folder + "/x.json").status,
        2);
    // Each malformed shard is refused with status 2, among them a zero index, an index past the
    // count and a missing count.
    for (const char* bad : {"0/2", "3/2", "2", "1/4"})
        EXPECT_EQ(
            validate(std::string(PELDAN_LIBRARY_PATH) + " --sessions 150 --shard " + bad).status, 2)
            << bad;
}

// The panel is the one the script shows, whatever the library's file is
// called; a run that could press nothing never passes.
TEST_F(Validate, DrivesThePanelTheScriptShowsAndNeverPassesWithoutOne) {
    // A planted crash under another name: no studio_a_panel.vesk_ui beside it,
    // but its "PS" names PELDAN.vesk_ui in its folder, and the crash behind
    // three steps is found.
    std::string renamed = folder + "/studio_a_panel.so";
    // Copies the planted crash under a new name, with PELDAN's layout beside it as PELDAN.vesk_ui.
    // The ASSERT stops the test if the copy fails; cp.txt takes the command's output.
    ASSERT_EQ(shell(std::string("cp ") + PLANTED_CRASH + " " + renamed + " && cp " +
                        PELDAN_LAYOUT_PATH + " " + folder + "/PELDAN.vesk_ui",
                    folder + "/cp.txt")
                  .status,
              0);
    ShellResult crash = validate(renamed + " --json " + folder + "/renamed.json");
    EXPECT_EQ(crash.status, 1) << crash.output;
    EXPECT_NE(crash.output.find("from the script's PS"), std::string::npos) << crash.output;
    EXPECT_NE(crash.output.find("crashed with signal 11"), std::string::npos) << crash.output;
    std::ifstream in(folder + "/renamed.json");
    nlohmann::json report = nlohmann::json::parse(in, nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    // The same count of 22 must appear as "22 of 22" in the passing run below.
    EXPECT_EQ(report["panelControls"], 22);
    EXPECT_GT(report["stepKinds"]["press"].get<long long>(), 0);
    EXPECT_GT(report["controlsExercised"].get<int>(), 0);

    // PELDAN itself under another name passes and reaches every control.
    std::string quiet = folder + "/quiet/studio_a_panel.so";
    // Only the library is copied into quiet, so its folder holds no layout yet.
    shell("mkdir -p " + folder + "/quiet && cp " + PELDAN_LIBRARY_PATH + " " + quiet,
          folder + "/cp.txt");
    ShellResult passing = validate(quiet + " --sessions 40");
    // Its "PS" names PELDAN.vesk_ui in its own folder, where there is none:
    // there is no panel, so nothing could be pressed, and it must not pass.
    EXPECT_EQ(passing.status, 7) << passing.output;
    EXPECT_NE(passing.output.find("validate has no panel to drive"), std::string::npos)
        << passing.output;
    EXPECT_EQ(passing.output.find("0 failures"), std::string::npos) << passing.output;

    shell(std::string("cp ") + PELDAN_LAYOUT_PATH + " " + folder + "/quiet/PELDAN.vesk_ui",
          folder + "/cp.txt");
    // Once the layout is present, the run must pass and press every one of the 22 controls.
    passing = validate(quiet + " --sessions 40");
    EXPECT_EQ(passing.status, 0) << passing.output;
    EXPECT_NE(passing.output.find("controls exercised 22 of 22"), std::string::npos)
        << passing.output;

    // --layout overrides what the script shows; a layout that cannot be read is refused.
    ShellResult chosen = validate(quiet + " --sessions 5 --layout " + PELDAN_LAYOUT_PATH);
    EXPECT_NE(chosen.output.find("from --layout"), std::string::npos) << chosen.output;
    // A layout path that cannot be read is refused with status 2.
    EXPECT_EQ(validate(quiet + " --layout " + folder + "/none.vesk_ui").status, 2);
}

TEST_F(Validate, BadArgumentsAndLibrariesAreRefused) {
    // Bad options give status 2. A library that cannot be loaded gives status 3, whether the file
    // is missing or the path is a folder.
    EXPECT_EQ(validate(std::string(PELDAN_LIBRARY_PATH) + " --level 9").status, 2);
    EXPECT_EQ(validate(std::string(PELDAN_LIBRARY_PATH) + " --sessions 0").status, 2);
    ShellResult missing = validate(folder + "/no-such-library.so");
    EXPECT_EQ(missing.status, 3) << missing.output;
    EXPECT_NE(missing.output.find("no-such-library.so"), std::string::npos) << missing.output;
    ShellResult folderGiven = validate(folder);
    EXPECT_EQ(folderGiven.status, 3) << folderGiven.output;
}

TEST_F(Validate, PipedOutputHasNoProgressBar) {
    // The output is captured, not shown on a terminal, so it must contain no '\r' redraws, yet the
    // steps/s rate must still be printed.
    ShellResult result = validate(std::string(PELDAN_LIBRARY_PATH) + " --sessions 5");
    EXPECT_EQ(result.output.find('\r'), std::string::npos);
    EXPECT_NE(result.output.find("steps/s"), std::string::npos);
}

// Saved seeds must keep meaning the same sessions: a change to how sessions
// are drawn shows here first.
TEST(SessionGenerator, TheSameSeedDrawsTheSameSession) {
    PanelLayout layout;
    std::string error;
    ASSERT_TRUE(readPanelLayout(PELDAN_LAYOUT_PATH, layout, error)) << error;
    // Changing only plan.session, from 3 to 4, must change the steps while the seed 7 stays the
    // same.
    SessionPlan plan{42, 3, 50, 2};
    GeneratedSession a = generateSession(plan, layout, 7);
    GeneratedSession b = generateSession(plan, layout, 7);
    EXPECT_EQ(a.steps, b.steps);
    EXPECT_EQ(a.startup, b.startup);
    plan.session = 4;
    EXPECT_NE(generateSession(plan, layout, 7).steps, a.steps);
    // The session must have as many steps as the 50 given in the plan.
    ASSERT_EQ(a.steps.size(), 50u);
    SessionRandom random(1);
    EXPECT_EQ(random.next(),
              0x910A2DEC89025CC1ULL); // splitmix64's published first output for seed 1
}

TEST(SessionGenerator, StepsUseOnlyTheLayoutsControlsInPresses) {
    PanelLayout layout;
    std::string error;
    ASSERT_TRUE(readPanelLayout(PELDAN_LAYOUT_PATH, layout, error)) << error;
    // Twenty sessions of 100 steps each. Every step must be a single line, and the word after
    // press or pick must be a control in the layout.
    for (int session = 0; session < 20; ++session) {
        GeneratedSession drawn = generateSession(SessionPlan{5, session, 100, 5}, layout, 7);
        for (const std::string& step : drawn.steps) {
            EXPECT_EQ(step.find_first_of("\r\n"), std::string::npos) << step;
            // rfind(prefix, 0) == 0 tests whether the step starts with that prefix.
            if (step.rfind("press ", 0) == 0 || step.rfind("pick ", 0) == 0) {
                std::istringstream words(step);
                std::string verb, control;
                words >> verb >> control;
                EXPECT_NE(layout.find(control), nullptr) << step;
            }
        }
    }
}

} // namespace

// A run of ticks folds into the shortest wait that still fails, and a text is
// cut to the shortest length that still fails.
TEST(SessionShrinker, FoldsTicksIntoAWaitAndCutsTextsToTheShortestThatFails) {
    // Counts each "tick" as one tick and each "wait N" as N / 1000 ticks, so "wait 30000" counts
    // as 30.
    auto ticks = [](const std::vector<std::string>& lines) {
        int count = 0;
        for (const std::string& line : lines) {
            count += line == "tick";
            if (line.rfind("wait ", 0) == 0)
                count += std::stoi(line.substr(5)) / 1000;
        }
        return count;
    };
    auto longestParam = [](const std::vector<std::string>& lines) {
        std::size_t longest = 0;
        for (const std::string& line : lines)
            if (line.rfind("param ", 0) == 0)
                longest = std::max(longest, line.size() - 6);
        return longest;
    };
    std::vector<std::string> session{"startup strict", "press Take"};
    for (int i = 0; i < 20; ++i)
        session.push_back("tick");
    session.push_back("param " + std::string(5000, 'q'));
    int tries = 0;
    std::vector<std::string> shrunk = shrinkSession(
        session,
        [&](const std::vector<std::string>& lines) {
            // The failure holds while there are at least 16 ticks and a param text of at least 137
            // characters. As the expected session shows, the shrinker drops press Take, folds the
            // ticks into one wait, and cuts the text to exactly 137.
            return ticks(lines) >= 16 && longestParam(lines) >= 137;
        },
        ShrinkLimits{}, tries);
    EXPECT_EQ(shrunk, (std::vector<std::string>{"startup strict", "wait 30000",
                                                "param " + std::string(137, 'q')}));
}

// --corpus: what one run keeps, the next reads and plays first; every file
// is a scenario `run` replays, and a file the panel cannot play is skipped.
TEST_F(Validate, ACorpusFolderCarriesWhatARunKeptIntoTheNext) {
    const std::string corpus = folder + "/corpus";
    const std::string peldan = PELDAN_LIBRARY_PATH;
    ShellResult first = validate(peldan + " --sessions 100 --jobs 1 --corpus " + corpus);
    ASSERT_EQ(first.status, 0) << first.output;
    std::vector<std::string> files;
    // Lists the corpus folder, skipping names that begin with '.', which covers "." and "..".
    if (DIR* dir = opendir(corpus.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                files.push_back(entry->d_name);
        closedir(dir);
    }
    ASSERT_FALSE(files.empty());
    // Every file the run wrote must be counted as a new session.
    EXPECT_NE(first.output.find(std::to_string(files.size()) + " new sessions added"),
              std::string::npos)
        << first.output;
    EXPECT_EQ(panelHost("run " + peldan + " " + corpus + "/" + files.front()).status, 0);
    // A scenario naming a control this panel lacks. The second run must read the others and skip
    // this one.
    std::ofstream(corpus + "/another-panel.scenario") << "press NoSuchControl\n";
    ShellResult second = validate(peldan + " --sessions 100 --jobs 1 --corpus " + corpus);
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_NE(second.output.find("corpus " + corpus + ": " + std::to_string(files.size()) +
                                 " sessions read, 1 files skipped"),
              std::string::npos)
        << second.output;
    // A blind run together with --corpus is refused with status 2.
    EXPECT_EQ(validate(peldan + " --blind --corpus " + corpus).status, 2);
}

// Two time-bounded runs on one folder at once, each on two workers without
// barriers: each picks up what the other kept, and corpus-merge makes of
// the folder a smaller one that, played again, reaches exactly as much.
TEST_F(Validate, RunsOnOneCorpusSyncAndItsMergeKeepsTheirReach) {
    const std::string corpus = folder + "/corpus", merged = folder + "/merged";
    const std::string run = std::string(PANEL_HOST) + " validate " + PELDAN_LIBRARY_PATH +
                            " --time 5 --jobs 2 --corpus " + corpus + " --out " + folder;
    ShellResult both =
        shell("(" + run + "/a --seed 1 & " + run + "/b --seed 2; wait)", folder + "/both.txt");
    ASSERT_EQ(both.status, 0) << both.output;
    // Each run prints how many sessions it took from the other. The loop counts runs whose number
    // is above zero, and both must be.
    std::regex pickedUp("([0-9]+) picked up from other runs");
    int runsThatImported = 0;
    for (auto m = std::sregex_iterator(both.output.begin(), both.output.end(), pickedUp);
         m != std::sregex_iterator(); ++m)
        runsThatImported += std::stoi((*m)[1]) > 0;
    EXPECT_EQ(runsThatImported, 2) << both.output;

    ShellResult merge = panelHost("corpus-merge " + std::string(PELDAN_LIBRARY_PATH) + " " +
                                  merged + " " + corpus + " --jobs 2");
    ASSERT_EQ(merge.status, 0) << merge.output;
    std::smatch before, after, reachBefore, reachAfter;
    ASSERT_TRUE(std::regex_search(merge.output, before, std::regex("before: ([0-9]+) sessions")));
    ASSERT_TRUE(std::regex_search(merge.output, after, std::regex("after:  ([0-9]+) sessions")));
    // The merged corpus must hold fewer sessions than before, yet its reach figures must match
    // exactly.
    EXPECT_LT(std::stoi(after[1]), std::stoi(before[1])) << merge.output;
    const std::string reach = "([0-9]+ answers, transitions and hit counts, [0-9]+ code blocks)";
    ASSERT_TRUE(std::regex_search(merge.output, reachBefore, std::regex("reach before: " + reach)));
    ASSERT_TRUE(std::regex_search(merge.output, reachAfter, std::regex("reach after:  " + reach)));
    EXPECT_EQ(reachBefore[1].str(), reachAfter[1].str());
    // Merging never deletes: an OUT that holds files is refused.
    EXPECT_EQ(
        panelHost("corpus-merge " + std::string(PELDAN_LIBRARY_PATH) + " " + merged + " " + corpus)
            .status,
        2);
}
