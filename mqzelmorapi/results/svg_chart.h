// The report's charts, inline SVG drawn here: the page loads nothing from
// anywhere else and needs no script.
#pragma once

#include <map>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "platform/journal.h"
#include "results/report_queries.h"

namespace glimra::zelmor {

// Passed and failed runs per day as stacked bars, oldest day on the left;
// `days` newest first, as RunsPerDay reads them, and not empty.
void RunsPerDayChart(std::span<const DayCount> days, std::ostream& out);

// The hours of one transaction, one median and one 95th-percentile line per
// agent, a cross where uploads were refused; `agents` maps each agent to its
// hours, oldest first.
void ResponseTimeChart(const std::string& transaction,
                       const std::map<std::string, std::vector<platform::JournalHour>>& agents,
                       std::ostream& out);

}  // namespace glimra::zelmor
