/*
 * Builds a SARIF 2.1.0 log from a validate report. A fixed table of seven rules becomes the
 * driver's rules. Each failure becomes a result with its rule, a message, one location, a
 * fingerprint, and, when frames are known, a call stack. A failure with a saved scenario also gets
 * an attachment. When a list of known fingerprints is given, each result carries a baselineState.
 * When the run could not drive the library, the invocation is marked unsuccessful and carries the
 * reason. writeSarif dumps the log to a file.
 */
#include "sarif_report.h"

#include "failure_place.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

using nlohmann::json;

namespace {

// One entry of the rule table. The id is what failureRule returns and what results cite as ruleId.
struct Rule {
    const char* id;
    const char* name; // for people; the id stays the same for tools
    const char* title;
    const char* help;
};

// The order is the rules' index in every log.
const Rule rules[] = {
    {"crash", "ScriptCrash", "The script crashed",
     "A fault, an abort or an exit in the script's code ended the step. Replay the saved "
     "scenario with panel-host run to see it again."},
    {"heap-breach", "HeapBreach", "The script misused the heap",
     "A free of a block the allocator never gave out, a double free, a write past a block's "
     "end, or a hand-back of a buffer the host did not give."},
    {"hang", "HangingStep", "A step did not finish in time",
     "A step ran past the hang timeout or over its level's budget."},
    {"divergence", "DivergentAnswers", "The libraries answered differently",
     "With --compare, the two libraries sent different commands for the same session."},
    {"leak", "MemoryLeak", "The script still held memory after its delete",
     "Blocks the script allocated were not freed when the host deleted it."},
    {"processes-left-running", "ProcessesLeftRunning", "The script left processes running",
     "Processes the script started were still running after its delete."},
    {"host-rules", "HostRuleBreach", "The script broke a rule of the host",
     "A command that does not parse, a reply kept or never handed back, a call after AS, or "
     "another breach of what a strict host allows."},
};

// Each rule's help text serves as both fullDescription and help. Every rule is set to level
// "error".
json rulesJson() {
    json list = json::array();
    for (const Rule& r : rules)
        list.push_back({{"id", r.id},
                        {"name", r.name},
                        {"shortDescription", {{"text", r.title}}},
                        {"fullDescription", {{"text", r.help}}},
                        {"help", {{"text", r.help}}},
                        {"defaultConfiguration", {{"level", "error"}}}});
    return list;
}

// An id not in the table gets the last index, which is "host-rules". This matches failureRule's
// fallback, so ruleIndex always points into the rules array.
int ruleIndex(const std::string& id) {
    for (std::size_t i = 0; i < std::size(rules); ++i)
        if (id == rules[i].id)
            return static_cast<int>(i);
    return static_cast<int>(std::size(rules)) - 1;
}

// A path as a URI reference: unreserved bytes and '/' kept, the rest
// percent-encoded; a Windows path's '\' turned to '/'.
std::string encodedPath(const std::string& path) {
    // For example, "my dir\\a.c" becomes "my%20dir/a.c". Bytes of 0x80 and above are encoded from
    // their unsigned value, so a UTF-8 byte 0xC3 becomes "%C3".
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : path) {
        unsigned char b = static_cast<unsigned char>(c == '\\' ? '/' : c);
        if (std::isalnum(b) || std::strchr("-._~/", b) != nullptr) {
            out += static_cast<char>(b);
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

// A drive letter, a colon and a separator are required. "C:" alone or "C:x" does not count as
// absolute.
bool windowsDrive(const std::string& path) {
    return path.size() > 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
           (path[2] == '\\' || path[2] == '/');
}

// An absolute path as a file: URI; a relative one against the source root.
json artifactLocation(const std::string& path) {
    if (!path.empty() && (path[0] == '/' || path[0] == '\\'))
        return {{"uri", "file://" + encodedPath(path)}};
    if (windowsDrive(path))
        return {{"uri", "file:///" + path.substr(0, 2) + encodedPath(path.substr(2))}};
    // A relative path is resolved against %SRCROOT%, which a code-scanning upload maps to the
    // checkout.
    return {{"uri", encodedPath(path)}, {"uriBaseId", "%SRCROOT%"}};
}

// The offset is printed back in hex, so 6699 with module "libp.so" gives "libp.so+0x1a2b". Sixteen
// bytes hold "+0x", eight hex digits and the terminating NUL.
std::string moduleOffset(const FailurePlace& place) {
    char offset[16];
    std::snprintf(offset, sizeof offset, "+0x%x", place.offset);
    return place.module + offset;
}

// A source frame's location: its file and line, and its function by name.
json frameLocation(const SourcePlace& frame) {
    // The function name is always given as a logical location. A file and line are added only when
    // symbols gave a file.
    json location = {{"logicalLocations", json::array({{{"fullyQualifiedName", frame.function},
                                                        {"kind", "function"}}})}};
    if (!frame.file.empty())
        location["physicalLocation"] = {{"artifactLocation", artifactLocation(frame.file)},
                                        {"region", {{"startLine", frame.line}}}};
    return location;
}

// Where the failure is: its frame's file and line where symbols gave one,
// else its module and offset, else the library as a whole.
json resultLocation(const std::optional<FailurePlace>& place, const std::string& library) {
    // The innermost frame places the result. The offset is used only when no frames are known, and
    // the library name only when the message named no address.
    if (place && !place->frames.empty())
        return frameLocation(place->frames.front());
    std::string name = place ? moduleOffset(*place) : library;
    return {
        {"logicalLocations", json::array({{{"fullyQualifiedName", name}, {"kind", "module"}}})}};
}

// The faulting frame and its callers, innermost first.
json callStack(const FailurePlace& place) {
    // Every frame repeats the failure's module, because a message names only one module.
    json frames = json::array();
    for (const SourcePlace& frame : place.frames)
        frames.push_back({{"location", frameLocation(frame)}, {"module", place.module}});
    return {{"message", {{"text", "the call stack at " + moduleOffset(place)}}},
            {"frames", frames}};
}

// For example, "Session 3, step 17: <message>". A saved scenario adds how to replay it with
// panel-host run.
std::string messageText(const ReportedFailure& f, const std::string& library) {
    std::string text = "Session " + std::to_string(f.session) + ", step " + std::to_string(f.step) +
                       ": " + f.message;
    if (!f.scenario.empty())
        text += "\nSaved, shrunk to " + std::to_string(f.shrunkSteps) + " steps, as " + f.scenario +
                "; panel-host run " + library + " " + f.scenario + " replays it.";
    return text;
}

// The rule and fingerprint are computed once and written in several places. partialFingerprints
// lets a code-scanning view match the same finding across runs. baselineState appears only when a
// known list was passed.
json resultJson(const ValidateReport& report, const ReportedFailure& f,
                const std::optional<FailurePlace>& place, const std::set<std::string>* known) {
    std::string rule = failureRule(f), fingerprint = failureFingerprint(f, place);
    json result = {{"ruleId", rule},
                   {"ruleIndex", ruleIndex(rule)},
                   {"level", "error"},
                   {"message", {{"text", messageText(f, report.library)}}},
                   {"locations", json::array({resultLocation(place, report.library)})},
                   {"partialFingerprints", {{"panelHostFailure/v1", fingerprint}}},
                   {"properties",
                    {{"session", f.session},
                     {"step", f.step},
                     {"kind", f.kind},
                     {"fingerprint", fingerprint}}}};
    if (place && !place->frames.empty())
        result["stacks"] = json::array({callStack(*place)});
    if (!f.scenario.empty()) {
        result["attachments"] = json::array(
            {{{"description", {{"text", "the shrunk scenario that replays this failure"}}},
              {"artifactLocation", artifactLocation(f.scenario)}}});
        result["properties"]["scenario"] = f.scenario;
        result["properties"]["shrunkSteps"] = f.shrunkSteps;
    }
    if (known)
        result["baselineState"] = known->count(fingerprint) ? "unchanged" : "new";
    return result;
}

} // namespace

// Places are computed for all failures together, so frames can be borrowed across the whole
// report. Results keep the report's failure order, one per failure. The sessions property is the
// range endSession - firstSession.
json sarifLog(const ValidateReport& report, const SarifTool& tool,
              const std::set<std::string>* known, const std::string& cannotRun) {
    json results = json::array();
    std::vector<std::optional<FailurePlace>> places = failurePlaces(report.failures);
    for (std::size_t i = 0; i < report.failures.size(); ++i)
        results.push_back(resultJson(report, report.failures[i], places[i], known));
    json driver = {{"name", tool.name},
                   {"fullName", tool.name + " validate " + tool.version},
                   {"version", tool.version},
                   {"rules", rulesJson()}};
    // A non-empty cannotRun marks the run as unsuccessful and is reported as a tool notification,
    // not as a result.
    json invocation = {{"executionSuccessful", cannotRun.empty()}};
    if (!cannotRun.empty())
        invocation["toolExecutionNotifications"] =
            json::array({{{"level", "error"}, {"message", {{"text", cannotRun}}}}});
    json run = {{"tool", {{"driver", driver}}},
                {"invocations", json::array({invocation})},
                {"results", results},
                {"columnKind", "utf16CodeUnits"},
                {"properties",
                 {{"library", report.library},
                  {"compare", report.compare},
                  {"seed", report.seed},
                  {"sessions", report.endSession - report.firstSession},
                  {"steps", report.steps}}}};
    return {{"$schema", "https://json.schemastore.org/sarif-2.1.0.json"},
            {"version", "2.1.0"},
            {"runs", json::array({run})}};
}

// The version comes from the PANEL_HOST_VERSION macro that the build defines.
SarifTool panelHostTool() {
    return SarifTool{"panel-host", PANEL_HOST_VERSION};
}

bool writeSarif(const std::string& path, const ValidateReport& report,
                const std::set<std::string>* known, const std::string& cannotRun) {
    // Binary mode keeps "\n" unchanged on every platform. As with the merged JSON, invalid UTF-8
    // is replaced so the dump cannot throw.
    std::ofstream out(path, std::ios::binary);
    out << sarifLog(report, panelHostTool(), known, cannotRun)
               .dump(2, ' ', false, json::error_handler_t::replace)
        << "\n";
    out.close();
    return !out.fail();
}
