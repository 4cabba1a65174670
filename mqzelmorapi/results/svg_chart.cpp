/*
 * Draws the report's charts as inline SVG written straight to the stream. RunsPerDayChart takes
 * DayCount rows, newest first, and draws them oldest first as stacked green and red bars.
 * ResponseTimeChart draws, per agent, lines and marks for the hourly median and 95th percentile,
 * plus crosses for refused uploads, all in one box scaled to the largest finite value. Both charts
 * map data onto fixed pixel sizes, pass text through H and numbers through Num.
 */
#include "results/svg_chart.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "results/page_text.h"

namespace glimra::zelmor {
namespace {

// Agent colours, reused from the start once there are more than six agents.
const char* kColours[] = {"#0969da", "#bf3989", "#1a7f37", "#9a6700", "#8250df", "#cf222e"};

}  // namespace

void RunsPerDayChart(std::span<const DayCount> days, std::ostream& out) {
  // Starting at 1 keeps the scaling below from dividing by zero when every day has no runs. In
  // that case the top label reads 1.
  std::int64_t top = 1;
  for (const DayCount& d : days) top = std::max(top, d.total);
  const int bar = 18, gap = 6, height = 160, left = 40, bottom = 40;
  // Each day takes bar + gap = 24 px after a 40 px left margin, plus 20 px on the right, so 10
  // days give 300 px.
  const int width = left + static_cast<int>(days.size()) * (bar + gap) + 20;
  out << "<svg role=\"img\" width=\"" << width
      << "\" height=\"" << height + bottom + 10 << "\" aria-label=\"runs per day\">\n";
  out << "<line x1=\"" << left << "\" y1=\"" << height + 5 << "\" x2=\"" << width - 10 << "\" y2=\""
      << height + 5 << "\" stroke=\"#888\"/>\n";
  out << "<text x=\"2\" y=\"15\">" << top << "</text><text x=\"2\" y=\"" << height + 5
      << "\">0</text>\n";
  for (std::size_t k = 0; k < days.size(); ++k) {
    const std::size_t i = days.size() - 1 - k;  // oldest on the left
    const std::int64_t total = days[i].total, failed = days[i].failed;
    const std::int64_t passed = total - failed;
    const int x = left + static_cast<int>(k) * (bar + gap);
    // Both parts are scaled so that `top` fills height - 10 = 150 px. With top 30, 20 passed and
    // 10 failed give 100 px of green and 50 px of red.
    const double hp = static_cast<double>(passed) * (height - 10) / static_cast<double>(top);
    const double hf = static_cast<double>(failed) * (height - 10) / static_cast<double>(top);
    const double base = height + 5;
    const std::string& day = days[i].day;
    out << "<g><title>" << H(day) << ": " << passed << " passed, " << failed << " failed</title>";
    // Green rises from the axis at y 165 and red is stacked on top of it, so 100 px and 50 px give
    // rects at y 65 and y 15.
    out << "<rect x=\"" << x << "\" y=\"" << Num(base - hp, 1) << "\" width=\"" << bar
        << "\" height=\"" << Num(hp, 1) << "\" fill=\"#2da44e\"/>";
    out << "<rect x=\"" << x << "\" y=\"" << Num(base - hp - hf, 1) << "\" width=\"" << bar
        << "\" height=\"" << Num(hf, 1) << "\" fill=\"#cf222e\"/></g>\n";
    // substr(5) drops the year, leaving "MM-DD" under each bar, turned 60 degrees.
    out << "<text transform=\"translate(" << x + bar / 2 + 4 << "," << height + 12
        << ") rotate(60)\">" << H(day.substr(5)) << "</text>\n";
  }
  out << "</svg>\n<p class=\"muted\">Green: passed runs, red: failed runs.</p>\n";
}

void ResponseTimeChart(const std::string& transaction,
                       const std::map<std::string, std::vector<platform::JournalHour>>& agents,
                       std::ostream& out) {
  // Starting at the opposite extremes lets the first hour seen set both ends.
  platform::JournalTime first = platform::JournalTime::max(), last = platform::JournalTime::min();
  // A small floor keeps Y from dividing by zero when no value is finite.
  double top = 0.001;
  for (const auto& [agent, hours] : agents) {
    for (const auto& h : hours) {
      first = std::min(first, h.hour);
      last = std::max(last, h.hour);
      // Only finite values scale the chart; the others are not drawn.
      for (double v : {h.median, h.p95}) {
        if (std::isfinite(v)) top = std::max(top, v);
      }
    }
  }
  // At least one hour, so X never divides by zero. Hours are truncated by duration_cast.
  const double span = std::max(
      1.0, static_cast<double>(std::chrono::duration_cast<std::chrono::hours>(last - first).count()));
  const int width = 720, height = 180, left = 50, bottom = 30;
  // All samples in one hour stand in the middle rather than on the axis.
  const bool one_hour = last - first < std::chrono::hours(1);
  auto X = [&](platform::JournalTime t) {
    if (one_hour) return left + (width - left - 20) / 2.0;
    const auto hours = std::chrono::duration_cast<std::chrono::hours>(t - first).count();
    // With first at 0 h and last at 24 h, an hour at 12 h stands at 50 + 650 * 12 / 24 = 375 px.
    return left + (width - left - 20) * static_cast<double>(hours) / span;
  };
  // Finite for any finite `v`; larger values stand at the top.
  auto Y = [&](double v) { return 10 + (height - 10) * (1 - std::min(v, top) / top); };
  out << "<h3>" << H(transaction) << "</h3>\n<svg role=\"img\" "
      << "width=\"" << width << "\" height=\"" << height + bottom << "\" aria-label=\""
      << H(transaction) << " response time\">\n";
  out << "<line x1=\"" << left << "\" y1=\"" << height + 10 << "\" x2=\"" << width - 10
      << "\" y2=\"" << height + 10 << "\" stroke=\"#888\"/>\n";
  // The labels bracket the scale Y uses: `top` maps to y 10 and 0 maps to y 180, just above the
  // axis at 190.
  out << "<text x=\"2\" y=\"18\">" << Num(top, 2) << " s</text><text x=\"2\" y=\"" << height + 10
      << "\">0 s</text>\n";
  out << "<text x=\"" << left << "\" y=\"" << height + 26 << "\">" << H(LocalHour(first, "%Y-%m-%d %H:00"))
      << "</text><text x=\"" << width - 130 << "\" y=\"" << height + 26 << "\">"
      << H(LocalHour(last, "%Y-%m-%d %H:00")) << "</text>\n";
  std::size_t colour = 0;
  for (const auto& [agent, hours] : agents) {
    // This follows the same colour order as the legend below, because both loops walk the map in
    // its sorted key order starting from colour 0.
    const char* c = kColours[colour++ % std::size(kColours)];
    // Points are gathered as "x,y " pairs for each polyline, skipping samples that are not finite.
    std::string median, p95;
    int medians = 0, p95s = 0;
    for (const auto& h : hours) {
      if (std::isfinite(h.median)) {
        median += Num(X(h.hour), 1) + "," + Num(Y(h.median), 1) + " ";
        ++medians;
      }
      if (std::isfinite(h.p95)) {
        p95 += Num(X(h.hour), 1) + "," + Num(Y(h.p95), 1) + " ";
        ++p95s;
      }
    }
    // A line needs two points; every sample also gets a mark of its own, so
    // an hour alone, or one between gaps, is seen.
    if (medians > 1) {
      out << "<polyline fill=\"none\" stroke=\"" << c << "\" stroke-width=\"2\" points=\"" << median
          << "\"><title>" << H(agent) << " median</title></polyline>\n";
    }
    if (p95s > 1) {
      out << "<polyline fill=\"none\" stroke=\"" << c << "\" stroke-dasharray=\"5,3\" points=\""
          << p95 << "\"><title>" << H(agent) << " 95th percentile</title></polyline>\n";
    }
    // Small marks where many samples stand close, so that the lines stay readable.
    const bool dense = hours.size() > 48;
    for (const auto& h : hours) {
      const std::string when = H(agent) + " " + H(LocalHour(h.hour, "%Y-%m-%d %H:00"));
      if (std::isfinite(h.median)) {
        out << "<circle cx=\"" << Num(X(h.hour), 1) << "\" cy=\"" << Num(Y(h.median), 1)
            << "\" r=\"" << (dense ? "1.5" : "3") << "\" fill=\"" << c << "\"><title>" << when
            << ": median " << Num(h.median) << " s, " << h.count << " runs</title></circle>\n";
      }
      if (std::isfinite(h.p95)) {
        out << "<circle cx=\"" << Num(X(h.hour), 1) << "\" cy=\"" << Num(Y(h.p95), 1) << "\" r=\""
            << (dense ? "1.2" : "2.5") << "\" fill=\"#fff\" stroke=\"" << c << "\"><title>" << when
            << ": 95th percentile " << Num(h.p95) << " s</title></circle>\n";
      }
    }
    for (const auto& h : hours) {
      if (h.refused == 0) continue;
      // A refused upload is marked at the hour's maximum, or at the top when the maximum is not
      // finite. The two lines form an 8 px cross.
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
  // Reset so that the legend's colours match the lines.
  colour = 0;
  for (const auto& [agent, hours] : agents) {
    out << "<span style=\"color:" << kColours[colour++ % std::size(kColours)] << "\">&#9632; "
        << H(agent) << "</span> ";
  }
  out << "&mdash; solid and &#9679;: median per hour, dashed and &#9675;: 95th percentile, &#215;: "
         "refused uploads</p>\n";
}

}  // namespace glimra::zelmor
