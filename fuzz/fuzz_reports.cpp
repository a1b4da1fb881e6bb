// merge-reports on any bytes: a report is read or refused with a reason, a
// report read merges with itself split in two, its failures are placed and
// written as SARIF whatever their messages hold, and nothing it holds makes a
// sum wrap or a conversion undefined (UBSan ends the run on either).
#include "sarif_report.h"
#include "validate_report.h"
#include "validation_options.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nlohmann::json j = nlohmann::json::parse(data, data + size, nullptr, false);
    if (j.is_discarded())
        return 0;
    ValidateReport report;
    std::string why;
    if (!readReport(j, report, why))
        return why.empty() ? (std::abort(), 0) : 0;
    ValidateReport again;
    if (!readReport(reportJson(report), again, why))
        std::abort(); // what it writes, it must read back
    ValidateReport first = report, second = report;
    first.shardCount = second.shardCount = 2;
    first.shardIndex = 1;
    second.shardIndex = 2;
    first.firstSession = 0;
    first.endSession = second.firstSession = shardStart(report.totalSessions, 2, 1);
    second.endSession = report.totalSessions;
    ValidateReport whole;
    if (mergeReports({first, second}, whole, why) && whole.steps != 2 * report.steps)
        std::abort();
    nlohmann::json sarif = sarifLog(report, SarifTool{"panel-host", "fuzz"});
    if (sarif["runs"][0]["results"].size() != report.failures.size())
        std::abort(); // a result a failure
    sarif.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return 0;
}
