#include "results/html_report.h"

#include "platform/posix/png_library.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <ostream>
#include <set>
#include <sstream>

#include "capture/png_file.h"
#include "results/junit.h"

namespace glimra::zelmor {

using platform::AsInt;
using platform::AsText;
using platform::DbResult;
using platform::DbValue;

namespace {

constexpr int kDaysShown = 60;
constexpr int kSuitesForFlaky = 200;
constexpr int kThumbWidth = 240;
// A picture larger than this is linked, not embedded.
constexpr std::uint64_t kMaxEmbeddedSource = 32u << 20;

// The code point of a bidirectional control at `s` (UTF-8), or 0: LRE, RLE,
// PDF, LRO, RLO, the isolates, LRM, RLM and the Arabic letter mark.
std::uint32_t BidiControlAt(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.size() >= 2 && b(0) == 0xD8 && b(1) == 0x9C) return 0x061C;
  if (s.size() < 3 || b(0) != 0xE2) return 0;
  const std::uint32_t cp = 0x2000 | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
  const bool control = (b(1) == 0x80 || b(1) == 0x81) &&
                       (cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
                        (cp >= 0x2066 && cp <= 0x2069));
  return control ? cp : 0;
}

// Every text of the page goes through here. On top of XML escaping, a
// bidirectional control is shown as "<U+202E>" rather than obeyed: a test
// name must not reorder what the page shows around it.
std::string H(std::string_view text) {
  const std::string escaped = XmlEscaped(text);
  std::string out;
  out.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size();) {
    if (const std::uint32_t cp = BidiControlAt(std::string_view(escaped).substr(i))) {
      char marker[24];
      std::snprintf(marker, sizeof marker, "&lt;U+%04X&gt;", static_cast<unsigned>(cp));
      out += marker;
      i += cp == 0x061C ? 2 : 3;
    } else {
      out += escaped[i++];
    }
  }
  return out;
}

// A value as text: fixed decimals while that stays short, else with an
// exponent, so that 1e308 is not cut; "inf" and "nan" as themselves. Never
// given to SVG coordinates unless finite.
std::string Num(double v, int decimals = 3) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char text[64];
  std::snprintf(text, sizeof text, std::fabs(v) < 1e15 ? "%.*f" : "%.*e", decimals, v);
  return text;
}

std::int64_t IntOr0(const DbValue& v) { return platform::IsNull(v) ? 0 : AsInt(v); }

std::string LocalHour(platform::JournalTime when, const char* format) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

// The suite-run filter of every query, with its parameters.
struct Filter {
  std::string where = "1 = 1";
  std::vector<DbValue> params;
  explicit Filter(const HtmlReportOptions& o) {
    if (o.since_date) {
      where += " AND MQ_DATE >= ?";
      params.emplace_back(*o.since_date);
    }
    if (!o.suite.empty()) {
      where += " AND UPPER(TESTRUNNAME) = UPPER(?)";
      params.emplace_back(o.suite);
    }
    if (!o.build.empty()) {
      where += " AND UPPER(MQ_BUILD) = UPPER(?)";
      params.emplace_back(o.build);
    }
  }
};

std::string Placeholders(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += i ? ", ?" : "?";
  return s;
}

std::string Base64(const std::vector<std::uint8_t>& data) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    const std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += k[(v >> 6) & 63];
    out += k[v & 63];
  }
  if (i < data.size()) {
    std::uint32_t v = data[i] << 16;
    if (i + 1 < data.size()) v |= data[i + 1] << 8;
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += i + 1 < data.size() ? k[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The picture at `path` scaled down to kThumbWidth as a PNG data URI; empty
// when it cannot be read or decoded (the page links the file then).
std::string Thumbnail(const platform::FileSystem& fs, const std::string& path) {
  try {
    int error = 0;
    auto status = fs.StatusOf(path, error);
    if (!status || !status->regular) return {};
    auto in = fs.OpenForReading(path);
    if (in->Size() > kMaxEmbeddedSource) return {};
    std::vector<char> bytes(in->Size());
    std::size_t got = 0;
    while (got < bytes.size()) {
      const std::size_t n = in->Read(bytes.data() + got, bytes.size() - got);
      if (n == 0) break;
      got += n;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), got)) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
      png_image_free(&image);
      return {};
    }
    const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    platform::Picture small;
    small.width = std::min(w, kThumbWidth);
    small.height = std::max(1, static_cast<int>(static_cast<long long>(h) * small.width / w));
    small.rgb.resize(static_cast<std::size_t>(small.width) * small.height * 3);
    // Box filter: each thumbnail pixel is the mean of the source pixels it covers.
    for (int y = 0; y < small.height; ++y) {
      const int y0 = y * h / small.height, y1 = std::max(y0 + 1, (y + 1) * h / small.height);
      for (int x = 0; x < small.width; ++x) {
        const int x0 = x * w / small.width, x1 = std::max(x0 + 1, (x + 1) * w / small.width);
        std::uint64_t sum[3] = {0, 0, 0};
        for (int sy = y0; sy < y1; ++sy) {
          for (int sx = x0; sx < x1; ++sx) {
            const std::uint8_t* p = &rgb[(static_cast<std::size_t>(sy) * w + sx) * 3];
            for (int c = 0; c < 3; ++c) sum[c] += p[c];
          }
        }
        const std::uint64_t n = static_cast<std::uint64_t>(y1 - y0) * (x1 - x0);
        for (int c = 0; c < 3; ++c) {
          small.rgb[(static_cast<std::size_t>(y) * small.width + x) * 3 + c] =
              static_cast<std::uint8_t>(sum[c] / n);
        }
      }
    }
    return "data:image/png;base64," + Base64(EncodePng(small));
  } catch (const std::exception&) {
    return {};
  }
}

// A file path as a relative-or-absolute URL the browser opens from disk.
std::string FileUrl(const std::string& path) {
  std::string url = path.starts_with('/') ? "file://" : "";
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::string_view("/-_.~").find(static_cast<char>(c)) != std::string_view::npos) {
      url += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      url += hex;
    }
  }
  return url;
}

constexpr const char* kStyle = R"(
body{font-family:sans-serif;margin:1.5em;color:#222}
h1{font-size:1.5em}h2{font-size:1.2em;margin-top:2em;border-bottom:1px solid #ccc}
table{border-collapse:collapse;font-size:.9em;margin:.5em 0}
th,td{border:1px solid #ddd;padding:.25em .5em;text-align:left;vertical-align:top}
th{background:#f3f3f3}.PASS{color:#1a7f37;font-weight:bold}.FAIL{color:#cf222e;font-weight:bold}
.seq span{display:inline-block;width:1.4em;text-align:center;font-family:monospace}
.seq .P{background:#dafbe1}.seq .F{background:#ffebe9}.seq .N{background:#eee}
.log{white-space:pre-wrap;max-width:50em}.muted{color:#777}
svg text{font-family:sans-serif;font-size:11px}
)";

void RunsPerDayChart(platform::DatabaseConnection& db, const Filter& f, std::ostream& out) {
  DbResult days = db.Query("SELECT MQ_DATE, COUNT(*), SUM(CASE WHEN UPPER(RESULT) = 'FAIL' THEN 1 "
                           "ELSE 0 END) FROM MQC_SUITE WHERE " + f.where +
                               " GROUP BY MQ_DATE ORDER BY MQ_DATE DESC LIMIT " +
                               std::to_string(kDaysShown),
                           f.params);
  out << "<h2>Runs per day</h2>\n";
  if (days.empty()) {
    out << "<p class=\"muted\">No suite runs.</p>\n";
    return;
  }
  std::int64_t top = 1;
  for (std::size_t i = 0; i < days.size(); ++i) top = std::max(top, AsInt(days[i][1]));
  const int bar = 18, gap = 6, height = 160, left = 40, bottom = 40;
  const int width = left + static_cast<int>(days.size()) * (bar + gap) + 20;
  out << "<svg role=\"img\" width=\"" << width
      << "\" height=\"" << height + bottom + 10 << "\" aria-label=\"runs per day\">\n";
  out << "<line x1=\"" << left << "\" y1=\"" << height + 5 << "\" x2=\"" << width - 10 << "\" y2=\""
      << height + 5 << "\" stroke=\"#888\"/>\n";
  out << "<text x=\"2\" y=\"15\">" << top << "</text><text x=\"2\" y=\"" << height + 5
      << "\">0</text>\n";
  for (std::size_t k = 0; k < days.size(); ++k) {
    const std::size_t i = days.size() - 1 - k;  // oldest on the left
    const std::int64_t total = AsInt(days[i][1]), failed = IntOr0(days[i][2]);
    const std::int64_t passed = total - failed;
    const int x = left + static_cast<int>(k) * (bar + gap);
    const double hp = static_cast<double>(passed) * (height - 10) / static_cast<double>(top);
    const double hf = static_cast<double>(failed) * (height - 10) / static_cast<double>(top);
    const double base = height + 5;
    const std::string day = AsText(days[i][0]).substr(0, 10);
    out << "<g><title>" << H(day) << ": " << passed << " passed, " << failed << " failed</title>";
    out << "<rect x=\"" << x << "\" y=\"" << Num(base - hp, 1) << "\" width=\"" << bar
        << "\" height=\"" << Num(hp, 1) << "\" fill=\"#2da44e\"/>";
    out << "<rect x=\"" << x << "\" y=\"" << Num(base - hp - hf, 1) << "\" width=\"" << bar
        << "\" height=\"" << Num(hf, 1) << "\" fill=\"#cf222e\"/></g>\n";
    out << "<text transform=\"translate(" << x + bar / 2 + 4 << "," << height + 12
        << ") rotate(60)\">" << H(day.substr(5)) << "</text>\n";
  }
  out << "</svg>\n<p class=\"muted\">Green: passed runs, red: failed runs.</p>\n";
}

struct RunLine {
  std::int64_t id = 0;
  std::string suite, build, date, agent, result, environment;
  std::int64_t rows = 0, passed = 0, failed = 0, other = 0;
};

void RunRows(platform::DatabaseConnection& db, const HtmlReportOptions& o, const RunLine& run,
             std::ostream& out) {
  DbResult rows = db.Query(
      "SELECT REGID, SCRIPTNAME, TESTCASE, RESULT, LOG, LOGTIME, LOGTYPE FROM SYS_REGLOG "
      "WHERE RUNREGID = ? ORDER BY REGID LIMIT ?",
      {run.id, std::int64_t{kRowsPerRun}});
  out << "<details" << (run.failed > 0 ? " open" : "") << "><summary>Run " << run.id << ": "
      << H(run.suite) << ", build " << H(run.build) << " (" << run.rows << " rows)</summary>\n";
  out << "<table><tr><th>Script</th><th>Test case</th><th>Result</th><th>Log</th><th>Time</th>"
         "<th>Screenshot</th></tr>\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string result = AsText(rows[i][3]);
    out << "<tr><td>" << H(AsText(rows[i][1])) << "</td><td>" << IntOr0(rows[i][2])
        << "</td><td class=\"" << (result == "PASS" || result == "FAIL" ? result : "NA") << "\">"
        << H(result) << "</td><td class=\"log\">" << H(AsText(rows[i][4])) << "</td><td>"
        << H(AsText(rows[i][5])) << "</td><td>";
    if (IntOr0(rows[i][6]) == 1) {
      const std::string file = o.screenshot_folder + std::to_string(AsInt(rows[i][0])) + ".png";
      const std::string thumb = o.embed && o.fs ? Thumbnail(*o.fs, file) : std::string();
      if (!thumb.empty()) {
        out << "<img alt=\"screenshot\" src=\"" << thumb << "\">";
      } else {
        out << "<a href=\"" << H(FileUrl(file)) << "\"><img alt=\"screenshot\" width=\""
            << kThumbWidth << "\" src=\"" << H(FileUrl(file)) << "\"></a>";
      }
    }
    out << "</td></tr>\n";
  }
  out << "</table>\n";
  if (run.rows > kRowsPerRun) {
    out << "<p class=\"muted\">" << run.rows - kRowsPerRun
        << " more rows: glimra report --junit FILE --run " << run.id << "</p>\n";
  }
  out << "</details>\n";
}

std::int64_t FlakyTests(platform::DatabaseConnection& db, const HtmlReportOptions& o,
                        const Filter& f, std::ostream& out) {
  const int window = std::max(2, o.flaky_window);
  out << "<h2>Flaky tests</h2>\n<p class=\"muted\">A script or test case whose result changed "
         "between pass and fail within the last "
      << window << " runs of its suite; oldest first.</p>\n";
  DbResult suites = db.Query("SELECT TESTRUNNAME, MAX(TESTRUNID) FROM MQC_SUITE WHERE " + f.where +
                                 " GROUP BY TESTRUNNAME ORDER BY TESTRUNNAME LIMIT " +
                                 std::to_string(kSuitesForFlaky),
                             f.params);
  std::int64_t found = 0;
  std::ostringstream table;
  for (std::size_t s = 0; s < suites.size(); ++s) {
    const std::string suite = AsText(suites[s][0]);
    std::vector<DbValue> params = f.params;
    params.emplace_back(suite);
    DbResult runs = db.Query("SELECT TESTRUNID FROM MQC_SUITE WHERE " + f.where +
                                 " AND TESTRUNNAME = ? ORDER BY TESTRUNID DESC LIMIT " +
                                 std::to_string(window),
                             params);
    if (runs.size() < 2) continue;
    std::vector<DbValue> ids;
    std::map<std::int64_t, std::size_t> position;  // run id -> place, oldest first
    for (std::size_t i = 0; i < runs.size(); ++i) {
      ids.emplace_back(AsInt(runs[i][0]));
      position[AsInt(runs[i][0])] = runs.size() - 1 - i;
    }
    DbResult results = db.Query(
        "SELECT SCRIPTNAME, TESTCASE, RUNREGID, SUM(CASE WHEN RESULT = 'FAIL' THEN 1 ELSE 0 END), "
        "SUM(CASE WHEN RESULT = 'PASS' THEN 1 ELSE 0 END) FROM SYS_REGLOG WHERE RUNREGID IN (" +
            Placeholders(ids.size()) + ") GROUP BY SCRIPTNAME, TESTCASE, RUNREGID",
        ids);
    std::map<std::pair<std::string, std::int64_t>, std::string> sequences;
    for (std::size_t i = 0; i < results.size(); ++i) {
      auto& seq = sequences[{AsText(results[i][0]), IntOr0(results[i][1])}];
      if (seq.empty()) seq.assign(runs.size(), '-');
      const char r = IntOr0(results[i][3]) > 0 ? 'F' : IntOr0(results[i][4]) > 0 ? 'P' : 'N';
      seq[position[AsInt(results[i][2])]] = r;
    }
    for (const auto& [key, seq] : sequences) {
      if (!IsFlaky(seq)) continue;
      ++found;
      table << "<tr><td>" << H(suite) << "</td><td>" << H(key.first) << "</td><td>"
            << (key.second > 0 ? std::to_string(key.second) : "") << "</td><td class=\"seq\">";
      for (char c : seq) table << "<span class=\"" << c << "\">" << c << "</span>";
      table << "</td></tr>\n";
    }
  }
  if (found == 0) {
    out << "<p>None.</p>\n";
  } else {
    out << "<table><tr><th>Suite</th><th>Script</th><th>Test case</th><th>Last runs</th></tr>\n"
        << table.str() << "</table>\n";
  }
  return found;
}

const char* kColours[] = {"#0969da", "#bf3989", "#1a7f37", "#9a6700", "#8250df", "#cf222e"};

std::int64_t JournalSection(const HtmlReportOptions& o, std::ostream& out) {
  out << "<h2>Response times</h2>\n";
  if (o.journal == nullptr) {
    out << "<p class=\"muted\">No journal.</p>\n";
    return 0;
  }
  // The hours of each transaction, all agents: one chart per transaction.
  struct Series {
    std::vector<platform::JournalHour> hours;
  };
  std::map<std::string, std::map<std::string, Series>> charts;
  // The time axis spans the period: an hour dated after its end (a clock set
  // wrong somewhere) is not drawn, or it would squeeze every other point.
  const platform::JournalTime until = o.until.value_or(std::chrono::system_clock::now());
  o.journal->Hourly(o.since_time, [&](const platform::JournalHour& h) {
    if (h.hour <= until) charts[h.transaction][h.agent].hours.push_back(h);
  });
  for (const auto& [transaction, agents] : charts) {
    platform::JournalTime first = platform::JournalTime::max(), last = platform::JournalTime::min();
    double top = 0.001;
    for (const auto& [agent, series] : agents) {
      for (const auto& h : series.hours) {
        first = std::min(first, h.hour);
        last = std::max(last, h.hour);
        // Only finite values scale the chart; the others are not drawn.
        for (double v : {h.median, h.p95}) {
          if (std::isfinite(v)) top = std::max(top, v);
        }
      }
    }
    const double span = std::max(
        1.0, static_cast<double>(std::chrono::duration_cast<std::chrono::hours>(last - first).count()));
    const int width = 720, height = 180, left = 50, bottom = 30;
    auto X = [&](platform::JournalTime t) {
      const auto hours = std::chrono::duration_cast<std::chrono::hours>(t - first).count();
      return left + (width - left - 20) * static_cast<double>(hours) / span;
    };
    // Finite for any finite `v`; larger values stand at the top.
    auto Y = [&](double v) { return 10 + (height - 10) * (1 - std::min(v, top) / top); };
    out << "<h3>" << H(transaction) << "</h3>\n<svg role=\"img\" "
        << "width=\"" << width << "\" height=\"" << height + bottom << "\" aria-label=\""
        << H(transaction) << " response time\">\n";
    out << "<line x1=\"" << left << "\" y1=\"" << height + 10 << "\" x2=\"" << width - 10
        << "\" y2=\"" << height + 10 << "\" stroke=\"#888\"/>\n";
    out << "<text x=\"2\" y=\"18\">" << Num(top, 2) << " s</text><text x=\"2\" y=\"" << height + 10
        << "\">0 s</text>\n";
    out << "<text x=\"" << left << "\" y=\"" << height + 26 << "\">" << H(LocalHour(first, "%Y-%m-%d %H:00"))
        << "</text><text x=\"" << width - 130 << "\" y=\"" << height + 26 << "\">"
        << H(LocalHour(last, "%Y-%m-%d %H:00")) << "</text>\n";
    std::size_t colour = 0;
    for (const auto& [agent, series] : agents) {
      const char* c = kColours[colour++ % std::size(kColours)];
      std::string median, p95;
      for (const auto& h : series.hours) {
        if (std::isfinite(h.median)) median += Num(X(h.hour), 1) + "," + Num(Y(h.median), 1) + " ";
        if (std::isfinite(h.p95)) p95 += Num(X(h.hour), 1) + "," + Num(Y(h.p95), 1) + " ";
      }
      out << "<polyline fill=\"none\" stroke=\"" << c << "\" stroke-width=\"2\" points=\"" << median
          << "\"><title>" << H(agent) << " median</title></polyline>\n";
      out << "<polyline fill=\"none\" stroke=\"" << c << "\" stroke-dasharray=\"5,3\" points=\""
          << p95 << "\"><title>" << H(agent) << " 95th percentile</title></polyline>\n";
      for (const auto& h : series.hours) {
        if (h.refused == 0) continue;
        const double x = X(h.hour), y = Y(std::isfinite(h.max) ? h.max : top);
        out << "<g stroke=\"#cf222e\" stroke-width=\"2\"><title>" << H(agent) << " "
            << H(LocalHour(h.hour, "%Y-%m-%d %H:00")) << ": " << h.refused
            << " refused</title><line x1=\"" << Num(x - 4, 1) << "\" y1=\"" << Num(y - 4, 1)
            << "\" x2=\"" << Num(x + 4, 1) << "\" y2=\"" << Num(y + 4, 1) << "\"/><line x1=\""
            << Num(x - 4, 1) << "\" y1=\"" << Num(y + 4, 1) << "\" x2=\"" << Num(x + 4, 1)
            << "\" y2=\"" << Num(y - 4, 1) << "\"/></g>\n";
      }
    }
    out << "</svg>\n<p class=\"muted\">";
    colour = 0;
    for (const auto& [agent, series] : agents) {
      out << "<span style=\"color:" << kColours[colour++ % std::size(kColours)] << "\">&#9632; "
          << H(agent) << "</span> ";
    }
    out << "&mdash; solid: median per hour, dashed: 95th percentile, &#215;: refused uploads</p>\n";
  }
  std::int64_t groups = 0;
  std::ostringstream table;
  o.journal->Summaries(o.since_time, [&](const platform::JournalSummary& g) {
    ++groups;
    table << "<tr><td>" << H(g.transaction) << "</td><td>" << H(g.agent) << "</td><td>" << g.count
          << "</td><td>" << g.refused << "</td><td>" << Num(g.median) << "</td><td>" << Num(g.p95)
          << "</td><td>" << Num(g.max) << "</td></tr>\n";
  });
  if (groups == 0) {
    out << "<p class=\"muted\">No measured transaction in this period.</p>\n";
  } else {
    out << "<table><tr><th>Transaction</th><th>Agent</th><th>Count</th><th>Refused</th>"
           "<th>Median (s)</th><th>95th percentile (s)</th><th>Max (s)</th></tr>\n"
        << table.str() << "</table>\n";
  }
  return groups;
}

}  // namespace

bool IsFlaky(std::string_view sequence) {
  // Runs without a pass or a fail of the test are passed over.
  int changes = 0;
  char previous = 0;
  for (char c : sequence) {
    if (c != 'P' && c != 'F') continue;
    if (previous != 0 && c != previous) ++changes;
    previous = c;
  }
  // A test that broke, or was mended, inside the window is listed too: the
  // window then holds both results, and the sequence shows which it was.
  return changes >= 1;
}

HtmlReportFigures WriteHtmlReport(platform::DatabaseConnection& db, const HtmlReportOptions& o,
                                  std::ostream& out) {
  HtmlReportFigures figures;
  const Filter f(o);
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<title>Test results</title><style>"
      << kStyle << "</style></head><body>\n<h1>Test results</h1>\n";
  out << "<p class=\"muted\">" << H(o.source) << ", written "
      << H(LocalHour(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M")) << "</p>\n";

  DbResult totals = db.Query(
      "SELECT COUNT(*), SUM(CASE WHEN RESULT = 'FAIL' THEN 1 ELSE 0 END) FROM SYS_REGLOG "
      "WHERE RUNREGID IN (SELECT TESTRUNID FROM MQC_SUITE WHERE " + f.where + ")",
      f.params);
  DbResult run_count = db.Query("SELECT COUNT(*) FROM MQC_SUITE WHERE " + f.where, f.params);
  figures.runs = AsInt(run_count[0][0]);
  figures.rows = AsInt(totals[0][0]);
  figures.failed_rows = IntOr0(totals[0][1]);
  out << "<p id=\"totals\"><b>" << figures.runs << "</b> suite runs, <b>" << figures.rows
      << "</b> log rows, <b>" << figures.failed_rows << "</b> failed.</p>\n";

  RunsPerDayChart(db, f, out);

  DbResult last = db.Query(
      "SELECT TESTRUNID, TESTRUNNAME, MQ_BUILD, MQ_DATE, AGENT, RESULT FROM MQC_SUITE WHERE " +
          f.where + " ORDER BY TESTRUNID DESC LIMIT " + std::to_string(kRunsShown),
      f.params);
  std::vector<RunLine> runs;
  std::vector<DbValue> ids;
  for (std::size_t i = 0; i < last.size(); ++i) {
    RunLine r;
    r.id = AsInt(last[i][0]);
    r.suite = AsText(last[i][1]);
    r.build = AsText(last[i][2]);
    r.date = AsText(last[i][3]).substr(0, 10);
    r.agent = AsText(last[i][4]);
    r.result = AsText(last[i][5]);
    runs.push_back(r);
    ids.emplace_back(r.id);
  }
  if (!ids.empty()) {
    DbResult counts = db.Query(
        "SELECT RUNREGID, COUNT(*), SUM(CASE WHEN RESULT = 'PASS' THEN 1 ELSE 0 END), "
        "SUM(CASE WHEN RESULT = 'FAIL' THEN 1 ELSE 0 END), MAX(ENV) FROM SYS_REGLOG "
        "WHERE RUNREGID IN (" + Placeholders(ids.size()) + ") GROUP BY RUNREGID",
        ids);
    for (std::size_t i = 0; i < counts.size(); ++i) {
      for (RunLine& r : runs) {
        if (r.id != AsInt(counts[i][0])) continue;
        r.rows = AsInt(counts[i][1]);
        r.passed = IntOr0(counts[i][2]);
        r.failed = IntOr0(counts[i][3]);
        r.other = r.rows - r.passed - r.failed;
        r.environment = AsText(counts[i][4]);
      }
    }
  }
  out << "<h2>Last runs</h2>\n<table id=\"runs\"><tr><th>Run</th><th>Date</th><th>Build</th>"
         "<th>Suite</th><th>Environment</th><th>Agent</th><th>Result</th><th>Rows</th>"
         "<th>Passed</th><th>Failed</th><th>N/A</th></tr>\n";
  for (const RunLine& r : runs) {
    const std::string result = r.failed > 0 ? "FAIL" : r.rows > 0 && r.passed == r.rows ? "PASS"
                                                                                        : r.result;
    out << "<tr><td>" << r.id << "</td><td>" << H(r.date) << "</td><td>" << H(r.build)
        << "</td><td>" << H(r.suite) << "</td><td>" << H(r.environment) << "</td><td>"
        << H(r.agent) << "</td><td class=\"" << H(result) << "\">" << H(result) << "</td><td>"
        << r.rows << "</td><td>" << r.passed << "</td><td>" << r.failed << "</td><td>" << r.other
        << "</td></tr>\n";
  }
  out << "</table>\n";

  figures.flaky = FlakyTests(db, o, f, out);
  figures.transactions = JournalSection(o, out);

  out << "<h2>Runs in detail</h2>\n";
  for (std::size_t i = 0; i < runs.size() && i < static_cast<std::size_t>(kRunsWithRows); ++i) {
    RunRows(db, o, runs[i], out);
  }
  out << "</body></html>\n";
  return figures;
}

}  // namespace glimra::zelmor
