/*
 * Checks Prometheus text exposition output line by line and gathers the samples, the family types
 * and every error it finds into one Exposition. ParseExposition reads each line in turn: '#' lines
 * with HELP or TYPE set the current family and record its type, other '#' lines are skipped, and
 * sample lines are split into name, label set, value and optional timestamp by the Name and Number
 * helpers. A family stays current until a line of another family comes; at that switch it goes
 * into a closed set, so any later line of it is reported. Histogram buckets and counts are grouped
 * by their labels other than le during the pass, then checked for order, a +Inf bucket and a
 * matching count after the last line. No error stops the parse; each one is appended with its line
 * number, or 0 for checks on the whole text.
 */
#include "tests/converter/ops/exposition_parser.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>

namespace qx::test {
namespace {

// The type words a TYPE line may carry; any other word, including an empty one, is reported.
const std::set<std::string> kTypes = {"counter", "gauge", "histogram", "summary", "untyped"};

// Metric names pass colon = true, so they may start with ':'; label names pass false, so a label
// "a:b" stops being read at the colon.
bool IsNameStart(char c, bool colon) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_' || (colon && c == ':');
}
bool IsNameChar(char c, bool colon) {
    return IsNameStart(c, colon) || std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Reads a name at pos; empty when there is none.
std::string Name(const std::string& s, std::size_t& pos, bool colon) {
    // On failure pos is left where it was; on success it ends just past the name. Example:
    // "up{job" read from 0 gives "up" and leaves pos at 2, on the '{'.
    const std::size_t start = pos;
    if (pos >= s.size() || !IsNameStart(s[pos], colon)) return {};
    while (pos < s.size() && IsNameChar(s[pos], colon)) ++pos;
    return s.substr(start, pos - start);
}

// Takes +Inf, Inf, -Inf and NaN only in exactly these spellings; anything else must be consumed
// whole by strtod with a finite result, so "12x" (a tail is left), "1e999" (overflows to infinity)
// and "nan" all fail.
bool Number(const std::string& text, double& out) {
    if (text == "+Inf" || text == "Inf") {
        out = INFINITY;
        return true;
    }
    if (text == "-Inf") {
        out = -INFINITY;
        return true;
    }
    if (text == "NaN") {
        out = NAN;
        return true;
    }
    // Needed before strtod: on an empty string end would equal the string's end, so "" would
    // otherwise pass as 0.
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(out);
}

// Family of a sample name: histogram samples belong to the base name.
std::string FamilyOf(const std::string& name, const std::map<std::string, std::string>& types) {
    // A name ending in _bucket, _sum or _count joins its base only if that base was already typed
    // histogram or summary; "foo_count" with no such "foo" stays its own family. The size test
    // keeps a bare "_sum" from leaving an empty base.
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
        const std::string s = suffix;
        if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
            const std::string base = name.substr(0, name.size() - s.size());
            const auto it = types.find(base);
            if (it != types.end() && (it->second == "histogram" || it->second == "summary"))
                return base;
        }
    }
    return name;
}

// Per histogram family, keyed by the sample's labels other than le in "k=v," form, so each
// labelled series is checked apart from the others.
struct Histogram {
    std::map<std::string, std::vector<std::pair<double, double>>> buckets;  // series key -> (le, n)
    std::map<std::string, double> counts;
};

}  // namespace

// A series whose real value is -1 looks the same as a missing one here; samples can be searched
// directly to tell them apart.
double Exposition::Value(const std::string& series) const {
    const auto it = samples.find(series);
    return it == samples.end() ? -1 : it->second;
}

Exposition ParseExposition(const std::string& text) {
    Exposition x;
    // Records an error and lets parsing go on, so a single line may add several errors.
    auto fail = [&](int line, const std::string& what) {
        x.errors.push_back("line " + std::to_string(line) + ": " + what);
    };
    if (!text.empty() && text.back() != '\n') fail(0, "text does not end in a line feed");
    std::set<std::string> closed;  // families whose samples have ended
    std::string current;           // family of the previous line
    std::map<std::string, Histogram> histograms;
    std::istringstream in(text);
    int n = 0;
    // getline drops the '\n', so two line feeds in a row give an empty line, which is reported.
    for (std::string line; std::getline(in, line);) {
        ++n;
        if (line.empty()) {
            fail(n, "empty line");
            continue;
        }
        if (line[0] == '#') {
            std::istringstream words(line);
            std::string hash, kind, name, rest;
            // >> splits on blanks: "# TYPE foo counter" gives kind TYPE, name foo and rest "
            // counter" with its leading blank, which is why the type below is rest.substr(1).
            words >> hash >> kind >> name;
            std::getline(words, rest);
            // "#TYPE foo" reads "#TYPE" into hash, so it counts as a plain comment and is not
            // checked.
            if (hash != "#" || (kind != "HELP" && kind != "TYPE")) continue;  // a plain comment
            std::size_t p = 0;
            // Name stops at the first character that may not appear, so any difference from the
            // whole word means a bad start or a bad character inside.
            if (Name(name, p, true) != name) fail(n, "bad family name '" + name + "'");
            // HELP and TYPE lines count as lines of their family, so a second TYPE line after
            // another family has started is reported as the family appearing twice.
            if (name != current) {
                if (!current.empty()) closed.insert(current);
                if (closed.count(name) != 0) fail(n, "family " + name + " appears twice");
                current = name;
            }
            if (kind == "TYPE") {
                // Text after the type word stays attached: "counter extra" is not in kTypes and is
                // reported.
                const std::string type = rest.empty() ? "" : rest.substr(1);
                if (kTypes.count(type) == 0) fail(n, "unknown type '" + type + "'");
                if (x.types.count(name) != 0) fail(n, "second TYPE for " + name);
                x.types[name] = type;
                // The size check comes first so that substr never starts before the beginning of a
                // short name.
                if (type == "counter" &&
                    (name.size() < 6 || name.substr(name.size() - 6) != "_total"))
                    fail(n, "counter " + name + " not named *_total");
            } else if (rest.size() < 2) {
                // rest keeps the blank after the name, so fewer than two characters means there is
                // no help text.
                fail(n, "empty HELP for " + name);
            }
            continue;
        }

        std::size_t p = 0;
        const std::string name = Name(line, p, true);
        if (name.empty()) {
            fail(n, "no metric name");
            continue;
        }
        std::string labels;
        std::string le;
        std::string others;  // labels without le, for histogram grouping
        // The label set is optional; without '{' the value must follow the name directly.
        if (p < line.size() && line[p] == '{') {
            ++p;
            std::set<std::string> seen;
            bool ok = true;
            // The comma after a pair is optional, so {a="1"b="2"} is read as two labels.
            while (ok && p < line.size() && line[p] != '}') {
                const std::string label = Name(line, p, false);
                // '=' and the opening quote must follow the label name directly; any blank in
                // between makes the label set bad.
                if (label.empty() || p + 1 >= line.size() || line[p] != '=' || line[p + 1] != '"') {
                    ok = false;
                    break;
                }
                p += 2;
                std::string value;
                while (p < line.size() && line[p] != '"') {
                    // Only \\, \" and \n are accepted as escapes; \n becomes a line feed in the
                    // value, the other two become the escaped character.
                    if (line[p] == '\\') {
                        if (p + 1 >= line.size() ||
                            std::string("\\\"n").find(line[p + 1]) == std::string::npos) {
                            ok = false;
                            break;
                        }
                        value += line[p + 1] == 'n' ? '\n' : line[p + 1];
                        p += 2;
                    } else {
                        value += line[p++];
                    }
                }
                // Reaching the end of the line without a closing quote marks the whole label set
                // bad.
                if (!ok || p >= line.size()) {
                    ok = false;
                    break;
                }
                ++p;  // closing quote
                // A repeated label is reported but reading goes on, and the later value is the one
                // kept.
                if (!seen.insert(label).second) fail(n, "label " + label + " repeated");
                if (label == "le") {
                    le = value;
                } else {
                    // Example: {path="/a",le="0.5"} gives le "0.5" and others "path=/a,", values
                    // unescaped and without quotes.
                    others += label + "=" + value + ",";
                }
                if (p < line.size() && line[p] == ',') ++p;
            }
            if (!ok || p >= line.size() || line[p] != '}') {
                fail(n, "bad label set");
                continue;
            }
            // The exact written text from '{' to '}' becomes part of the series key, so {a="1"}
            // and {a="1",} count as two different series.
            labels = line.substr(name.size(), p + 1 - name.size());
            ++p;
        }
        // Exactly one blank must separate name or labels from the value: "foo  1" gives value text
        // " 1", whose leading blank is then taken as the timestamp separator, leaving an empty
        // value that fails.
        if (p >= line.size() || line[p] != ' ') {
            fail(n, "no blank before the value");
            continue;
        }
        std::string valueText = line.substr(p + 1);
        // Text after a second blank is the timestamp; it must be a number but is not kept.
        if (const auto blank = valueText.find(' '); blank != std::string::npos) {
            const std::string stamp = valueText.substr(blank + 1);
            valueText = valueText.substr(0, blank);
            double t = 0;
            if (!Number(stamp, t)) fail(n, "bad timestamp");
        }
        double value = 0;
        if (!Number(valueText, value)) {
            fail(n, "bad value '" + valueText + "'");
            continue;
        }
        // The family is judged by the types seen so far, so a foo_bucket sample before foo's TYPE
        // line forms a family "foo_bucket" and fails the check below.
        const std::string family = FamilyOf(name, x.types);
        if (x.types.count(family) == 0) fail(n, "sample of " + family + " before its TYPE");
        // Sample lines switch and close families the same way HELP and TYPE lines do.
        if (family != current) {
            if (!current.empty()) closed.insert(current);
            if (closed.count(family) != 0) fail(n, "family " + family + " appears twice");
            current = family;
        }
        const std::string series = name + labels;
        // emplace keeps the first value of a repeated series; the repeat is only reported.
        if (!x.samples.emplace(series, value).second) fail(n, "series " + series + " repeated");
        const auto type = x.types.find(family);
        if (type != x.types.end() && type->second == "counter" && value < 0)
            fail(n, "negative counter " + series);
        // Only histograms get per-sample checks: _bucket and _count are collected, _sum is
        // accepted, and any other name, such as the bare family name, is reported.
        if (type != x.types.end() && type->second == "histogram") {
            if (name == family + "_bucket") {
                double bound = 0;
                // A bucket with no le or a non-numeric le is reported and left out of the ordering
                // checks.
                if (le.empty() || !Number(le, bound)) {
                    fail(n, "bucket without a numeric le");
                } else {
                    histograms[family].buckets[others].emplace_back(bound, value);
                }
            } else if (name == family + "_count") {
                histograms[family].counts[others] = value;
            } else if (name != family + "_sum") {
                fail(n, "histogram sample " + name);
            }
        }
    }
    // Buckets are checked in the order they appeared: each bound must be higher than the one
    // before and each count no lower. Example: le 0.1 → 3, le 1 → 5, le +Inf → 5 with _count 5
    // passes; _count 6 fails the last check.
    for (const auto& [family, h] : histograms) {
        for (const auto& [key, buckets] : h.buckets) {
            for (std::size_t i = 1; i < buckets.size(); ++i) {
                if (buckets[i].first <= buckets[i - 1].first ||
                    buckets[i].second < buckets[i - 1].second)
                    fail(0, family + "{" + key + "} buckets not ascending and cumulative");
            }
            // Number maps "+Inf" to INFINITY, so a final bucket written as le="+Inf" passes here.
            if (buckets.empty() || !std::isinf(buckets.back().first)) {
                fail(0, family + "{" + key + "} has no +Inf bucket");
                continue;
            }
            const auto c = h.counts.find(key);
            // The _count must equal the +Inf bucket exactly; a _count whose labels have no buckets
            // at all is never looked at.
            if (c == h.counts.end() || c->second != buckets.back().second)
                fail(0, family + "{" + key + "} count differs from the +Inf bucket");
        }
    }
    return x;
}

}  // namespace qx::test
