// The texts of the report page: the one escape of page text, numbers as the
// page and its charts show them, and local hours.
#pragma once

#include <string>
#include <string_view>

#include "platform/journal.h"

namespace glimra::zelmor {

// `text` as XML character data: markup escaped, invalid UTF-8 and characters
// XML cannot carry replaced by U+FFFD.
std::string XmlEscaped(std::string_view text);

// The style sheet of the report page, and of every page drawn like it.
extern const char* const kPageStyle;

// Every text of the page goes through here. On top of XML escaping, a
// bidirectional control is shown as "<U+202E>" rather than obeyed: a test
// name must not reorder what the page shows around it.
std::string H(std::string_view text);

// A value as text: fixed decimals while that stays short, else with an
// exponent, so that 1e308 is not cut; "inf" and "nan" as themselves. Never
// given to SVG coordinates unless finite.
std::string Num(double v, int decimals = 3);

// `when` in local time, by strftime's `format`.
std::string LocalHour(platform::JournalTime when, const char* format);

}  // namespace glimra::zelmor
