/*
 * Registers the corpus-merge subcommand and turns the outcome of mergeCorpora into printed lines
 * and an exit status. mergeCorpora does all the merging; corpusMerge only reports on it. An input
 * error, a library that cannot be loaded, or a panel that cannot be found prints its reason on
 * stderr and returns its own status. A finished merge prints the size and reach before and after,
 * and passes only when the output folder, played again, reaches exactly what the inputs reached.
 */
#include "corpus_merge_command.h"

#include "exit_status.h"

#include <iostream>
#include <sstream>

namespace {

// The two reach counts as one phrase, for the "reach before" and "reach after" lines.
std::string reachText(const CorpusReach& reach) {
    return std::to_string(reach.responses) + " answers, transitions and hit counts, " +
           std::to_string(reach.blocks) + " code blocks";
}

// For example, sizeText(3, 4096) gives "3 sessions, 4096 bytes".
std::string sizeText(int sessions, long long bytes) {
    return std::to_string(sessions) + " sessions, " + std::to_string(bytes) + " bytes";
}

} // namespace

// The positionals are filled in the order library, out, in, and all three are required.
CLI::App* addCorpusMergeCommand(CLI::App& app, CorpusMergeOptions& options) {
    CLI::App* command = app.add_subcommand(
        "corpus-merge", "keep the fewest sessions of --corpus folders that reach all they reach");
    command->add_option("library", options.library, "the script the sessions are played on")
        ->required();
    command->add_option("out", options.out, "the merged corpus: a new or empty folder")->required();
    command->add_option("in", options.in, "the corpus folders to merge")->required();
    command->add_option("--layout", options.layoutFile,
                        "the panel to drive, over the script's own");
    command->add_option("--jobs", options.jobs, "batches played at once (default: one a core)")
        ->check(CLI::Range(1, 256));
    return command;
}

int corpusMerge(const CorpusMergeOptions& options) {
    CorpusMergeResult result = mergeCorpora(options);
    // Each unsuccessful end prints the same "panel-host: " prefix with its reason and returns its
    // own status. Only a merged result falls through to the summary.
    switch (result.end) {
    case CorpusMergeResult::badInput:
        std::cerr << "panel-host: " << result.why << "\n";
        return badInput;
    case CorpusMergeResult::cannotLoad:
        std::cerr << "panel-host: " << result.why << "\n";
        return cannotLoad;
    case CorpusMergeResult::noPanel:
        std::cerr << "panel-host: " << result.why << "\n";
        return noPanel;
    case CorpusMergeResult::merged:
        break;
    }
    std::cout << "corpus-merge: before: " << sizeText(result.sessionsIn, result.bytesIn) << " ("
              << result.skipped << " files skipped, " << result.failed
              << " sessions failed and left out: validate reports them)\n";
    std::cout << "corpus-merge: after:  " << sizeText(result.sessionsOut, result.bytesOut) << " in "
              << options.out << "\n";
    std::cout << "corpus-merge: reach before: " << reachText(result.reachIn) << "\n";
    std::cout << "corpus-merge: reach after:  " << reachText(result.reachOut)
              << " (played again from " << options.out << ")" << std::endl;
    // The reach of the output is compared as a whole with the reach of the input. Any difference,
    // whether more or less, is reported as the script answering the same session differently from
    // one play to the next, and returns failedChecks.
    if (result.reachOut == result.reachIn)
        return passed;
    std::cerr << "panel-host: the merged corpus reaches other than its inputs: the script "
                 "answers a session differently from one play to the next\n";
    return failedChecks;
}
