/*
 * Turns a diagnosis into printable events, each built twice from the same data: as JSON fields for
 * programs and as text for people. Free text goes through printable() for the text form only,
 * while the fields take it as it is.
 */
#include "doctor_format.h"

#include "terminal_text.h"

#include "zelvipipe/text.h"

namespace zelvi::cli {

using nlohmann::ordered_json;
using zelvipipe::concat;

namespace {

// Wide enough for every severity name, so that the codes line up.
constexpr size_t kSeverityColumn = 9;

} // namespace

Event findingEvent(const zelvipipe::Finding& f)
{
    Event e { "finding", {}, {} };
    const std::string severity(zelvipipe::severityName(f.Level));
    e.fields["severity"] = severity;
    e.fields["code"] = f.Code;
    e.fields["summary"] = f.Summary;
    ordered_json facts = ordered_json::object();
    // A key that occurs twice keeps its last value in the JSON object, whereas the text below
    // shows both pairs.
    for (const auto& [k, v] : f.Facts)
        facts[k] = v;
    e.fields["facts"] = std::move(facts);
    e.fields["remedy"] = f.Remedy;

    const std::string indent(kSeverityColumn, ' ');
    // The padding is an unsigned subtraction, so a severity name may have at most 9 characters; a
    // longer one would wrap to a huge length. A name of 7 gets 2 spaces.
    e.text = concat(severity, std::string(kSeverityColumn - severity.size(), ' '), f.Code, ": ", printable(f.Summary));
    if (!f.Facts.empty()) {
        e.text += "\n" + indent;
        for (size_t i = 0; i < f.Facts.size(); ++i)
            e.text += concat(i ? " " : "", keyValueText(f.Facts[i].first, f.Facts[i].second));
    }
    if (!f.Remedy.empty())
        e.text += concat("\n", indent, "fix: ", printable(f.Remedy));
    return e;
}

Event doctorEvent(const zelvipipe::Diagnosis& d)
{
    Event e { "doctor", {}, {} };
    int problems = 0, warnings = 0;
    for (const auto& f : d.Findings) {
        // The comparison adds 1 or 0; findings of other levels enter neither count.
        problems += f.Level == zelvipipe::Severity::Problem;
        warnings += f.Level == zelvipipe::Severity::Warning;
    }
    e.fields["peersFound"] = d.PeersFound;
    e.fields["peersLinked"] = d.PeersLinked;
    e.fields["problems"] = problems;
    e.fields["warnings"] = warnings;
    auto count = [](int n, const char* one, const char* many) { return concat(n, " ", n == 1 ? one : many); };
    e.text = concat("doctor: ", count(d.PeersFound, "peer", "peers"), " found, ", d.PeersLinked, " linked; ",
        count(problems, "problem", "problems"), ", ", count(warnings, "warning", "warnings"));
    return e;
}

} // namespace zelvi::cli
