// validate's findings as SARIF 2.1.0, the static-analysis log that code
// scanning views (GitHub's, GitLab's, IDEs) show beside the code: a result a
// failure, under a rule for its kind, placed at the file and line where the
// library's symbols give one, else at its module and offset.
#ifndef SARIF_REPORT_H
#define SARIF_REPORT_H

#include "validation_report.h"

#include <nlohmann/json.hpp>

#include <set>
#include <string>

struct SarifTool {
    std::string name = "panel-host";
    std::string version;
};

// panel-host as this build names itself.
SarifTool panelHostTool();

// `known`: fingerprints of failures already known (known_failures.h), when
// a list was given; each result then says whether it is new or was known.
// `cannotRun`: why the run could not drive the library, said as the tool's
// own error, with no results.
nlohmann::json sarifLog(const ValidateReport& report, const SarifTool& tool,
                        const std::set<std::string>* known = nullptr,
                        const std::string& cannotRun = "");

// Writes the log to `path`; false when it cannot be written.
bool writeSarif(const std::string& path, const ValidateReport& report,
                const std::set<std::string>* known = nullptr, const std::string& cannotRun = "");

#endif
