/*
 * Implements merge-reports. Each shard's JSON file is read into a ValidateReport. mergeReports
 * checks that the parts make up one whole run and combines them. Source lines are recomputed from
 * the merged reach when symbols are present. The whole run is written as JSON and optionally as
 * SARIF. The first unreadable or unmergeable part ends the command with badInput before anything
 * is written, and a merged run passes only with no failures.
 */
#include "merge_command.h"

#include "exit_status.h"
#include "sarif_report.h"
#include "text_file.h"
#include "validate_report.h"

#include <fstream>
#include <iostream>

namespace {

// Each of the three ways to fail gives its own reason, and the last two name the file so the user
// knows which shard was bad.
bool readPart(const std::string& path, ValidateReport& report, std::string& why) {
    std::string text;
    if (!readTextFile(path, text, why))
        return false;
    // Exceptions are turned off, so malformed text comes back as a discarded value instead of
    // throwing.
    nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) {
        why = path + ": not JSON";
        return false;
    }
    if (!readReport(json, report, why)) {
        why = path + ": not a validate report (" + why + ")";
        return false;
    }
    return true;
}

} // namespace

CLI::App* addMergeCommand(CLI::App& app, MergeOptions& options) {
    CLI::App* command = app.add_subcommand(
        "merge-reports", "merge the --json reports of validate --shard K/N into the whole run's");
    command->add_option("reports", options.parts, "one report of each shard")->required();
    command->add_option("--json", options.jsonFile, "the whole run's report")->required();
    command->add_option("--sarif", options.sarifFile,
                        "the whole run's failures as SARIF 2.1.0, each failure once");
    return command;
}

int mergeReportFiles(const MergeOptions& options) {
    std::vector<ValidateReport> parts;
    for (const std::string& path : options.parts) {
        ValidateReport part;
        std::string why;
        if (!readPart(path, part, why)) {
            std::cerr << "panel-host: " << why << "\n";
            return badInput;
        }
        parts.push_back(part);
    }
    ValidateReport whole;
    std::string why;
    if (!mergeReports(parts, whole, why)) {
        std::cerr << "panel-host: cannot merge: " << why << "\n";
        return badInput;
    }
    // The lines reached by the whole run, where the libraries' symbols can be read here.
    if (!whole.reach.symbols.empty()) {
        whole.sourceLines = whole.reach.sourceLines(sharedSymbolizer());
        whole.referenceSourceLines = whole.reach.sourceLines(sharedSymbolizer(), true);
    }
    std::ofstream out(options.jsonFile);
    // error_handler_t::replace swaps invalid UTF-8, which may come from the script's messages, for
    // U+FFFD, so dump does not throw.
    out << reportJson(whole).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    out.close();
    // Checking after close catches both a file that could not be opened and a write that failed.
    if (out.fail()) {
        std::cerr << "panel-host: cannot write " << options.jsonFile << "\n";
        return badInput;
    }
    if (!options.sarifFile.empty() && !writeSarif(options.sarifFile, whole)) {
        std::cerr << "panel-host: cannot write " << options.sarifFile << "\n";
        return badInput;
    }
    // The session count is the merged range endSession - firstSession, not a sum over the parts.
    std::cout << "validate: " << whole.endSession - whole.firstSession << " sessions in "
              << parts.size() << " shards, " << whole.steps << " steps, " << whole.failures.size()
              << " failures" << std::endl;
    return whole.failures.empty() ? passed : failedChecks;
}
