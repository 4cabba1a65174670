#include "results/junit.h"
#include "results/page_text.h"

#include "platform/posix/xml_library.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <optional>
#include <ostream>
#include <random>
#include <string_view>
#include <variant>

#include "automation/error.h"
#include "registration/registration.h"
#include "utilities/xml_guard.h"

namespace glimra::zelmor {

using automation::AutomationError;
using platform::AsInt;
using platform::AsText;

namespace {

constexpr std::int64_t kPage = 2000;
// A failure's text kept as log text when it has no message: a stack trace
// is worth its first lines, not megabytes.
constexpr std::size_t kMaxLogText = 8000;
// A testcase's properties as system-out lines: "[[PROPERTY|name=value]]".
constexpr std::string_view kPropertyStart = "[[PROPERTY|";
constexpr std::string_view kCaseProperty = "glimra.case";
constexpr std::string_view kOutcomeProperty = "glimra.outcome";

std::string Attr(std::string_view text) { return XmlEscaped(text); }

// "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DD" as the ISO form JUnit readers take.
std::string IsoTimestamp(std::string text) {
  if (text.size() == 10) text += " 00:00:00";
  if (text.size() >= 19) {
    text.resize(19);
    text[10] = 'T';
  }
  return text;
}

// Seconds as JUnit writes them; nothing for text that is not a number of
// seconds at or above 0.
std::optional<double> ParseSeconds(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0) {
    return std::nullopt;
  }
  return value;
}

std::string PropertyLine(std::string_view name, std::string_view value) {
  return std::string(kPropertyStart) + std::string(name) + "=" + XmlEscaped(value) + "]]\n";
}

std::optional<double> AsReal(const platform::DbValue& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* t = std::get_if<std::string>(&v)) return ParseSeconds(*t);
  return std::nullopt;
}

// Seconds with three decimals, as JUnit readers take them; "0" for none,
// and for 0 itself, so that a time read back from "0" is written the same.
std::string Seconds(std::optional<double> seconds) {
  if (!seconds || !std::isfinite(*seconds) || *seconds == 0) return "0";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *seconds,
                                 std::chars_format::fixed, 3);
  return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::string_view FirstLine(std::string_view text) {
  return text.substr(0, text.find_first_of("\r\n"));
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// One log row (REGID, SCRIPTNAME, RESULT, LOG, LOGTYPE, TESTCASE, then the
// detail row's REGID, OUTCOME, DURATION, CASENUM, MESSAGE, TRACEBACK or NULLs).
void WriteTestCase(std::ostream& out, const platform::DbResult& rows, std::size_t i,
                   const std::string& suite, const std::string& screenshot_folder) {
  const auto& row = rows[i];
  const std::int64_t reg_id = AsInt(row[0]);
  const std::string script = AsText(row[1]);
  // A pytest id keeps its module and class together: the cut is at the last "::".
  std::string class_name = suite, test_name = script;
  if (auto cut = script.rfind(kScriptClassSeparator); cut != std::string::npos) {
    class_name = script.substr(0, cut);
    test_name = script.substr(cut + std::string_view(kScriptClassSeparator).size());
  }
  const std::string result = AsText(row[2]);
  const std::string log = AsText(row[3]);
  const bool screenshot = !platform::IsNull(row[4]) && AsInt(row[4]) == 1;
  const bool detail = !platform::IsNull(row[6]);
  const std::string outcome = Lower(AsText(row[7]));
  const std::optional<double> duration = detail ? AsReal(row[8]) : std::nullopt;
  const std::string message = AsText(row[10]).empty() ? log : AsText(row[10]);
  const std::string traceback = AsText(row[11]);
  std::int64_t case_number = platform::IsNull(row[5]) ? 0 : AsInt(row[5]);
  if (detail && !platform::IsNull(row[9])) case_number = AsInt(row[9]);
  const bool has_case = (detail && !platform::IsNull(row[9])) || case_number > 0;

  out << "    <testcase classname=\"" << Attr(class_name) << "\" name=\"" << Attr(test_name)
      << "\" time=\"" << Seconds(duration) << "\">\n";
  if (result == "FAIL") {
    const char* element = outcome == "error" ? "error" : "failure";
    const std::string first = std::string(FirstLine(log.empty() ? message : log));
    // The whole message, then the traceback under its own line, so that an
    // import tells the two apart; the line also when the message does not
    // begin with the first line shown.
    std::string body = message;
    if (!traceback.empty() || FirstLine(message) != first) {
      body += std::string("\n") + kTracebackLine + "\n" + traceback;
    }
    out << "      <" << element << " message=\"" << Attr(first) << "\">" << XmlEscaped(body)
        << "</" << element << ">\n";
  } else if (result != "PASS") {
    out << "      <skipped message=\"" << Attr(message) << "\"/>\n";
  }
  std::string system_out;
  if (result == "PASS" && !log.empty()) system_out += XmlEscaped(log) + "\n";
  if (has_case) system_out += PropertyLine(kCaseProperty, std::to_string(case_number));
  // What the element does not say by itself.
  if ((outcome == "xpassed" && result == "PASS") ||
      (outcome == "xfailed" && result != "PASS" && result != "FAIL")) {
    system_out += PropertyLine(kOutcomeProperty, outcome);
  }
  if (screenshot) {
    system_out += "[[ATTACHMENT|" +
                  XmlEscaped(screenshot_folder + std::to_string(reg_id) + ".png") + "]]\n";
  }
  if (!system_out.empty()) out << "      <system-out>" << system_out << "</system-out>\n";
  out << "    </testcase>\n";
}

}  // namespace

std::vector<std::int64_t> ChooseRuns(platform::DatabaseConnection& db, std::int64_t run,
                                     const std::string& suite, bool last) {
  if (run != 0) return {run};
  platform::DbResult rows = db.Query(
      last ? "SELECT TESTRUNID FROM MQC_SUITE WHERE TESTRUNNAME = ? ORDER BY TESTRUNID DESC LIMIT 1"
           : "SELECT TESTRUNID FROM MQC_SUITE WHERE TESTRUNNAME = ? ORDER BY TESTRUNID",
      {suite});
  if (rows.empty()) throw AutomationError(5, "no suite run named " + suite);
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < rows.size(); ++i) ids.push_back(AsInt(rows[i][0]));
  return ids;
}

void WriteJUnit(platform::DatabaseConnection& db, const std::vector<std::int64_t>& run_ids,
                const std::string& screenshot_folder, std::ostream& out) {
  const bool details = HasTable(db, "GLIMRA_RESULT_DETAIL");
  // The same columns with or without the detail table, NULL for what it would give.
  const std::string detail_join =
      details ? " LEFT JOIN GLIMRA_RESULT_DETAIL D ON D.REGID = L.REGID" : "";
  const std::string is_error = details ? "COALESCE(LOWER(D.OUTCOME), '') = 'error'" : "1 = 0";
  const std::string detail_columns =
      details ? "D.REGID, D.OUTCOME, D.DURATION, D.CASENUM, D.MESSAGE, D.TRACEBACK"
              : "NULL, NULL, NULL, NULL, NULL, NULL";
  const std::string duration_sum = details ? "SUM(D.DURATION)" : "NULL";
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
  for (std::int64_t run : run_ids) {
    platform::DbResult suite = db.Query(
        "SELECT TESTRUNNAME, MQ_BUILD, MQ_DATE, AGENT, CONFIGID FROM MQC_SUITE WHERE TESTRUNID = ?",
        {run});
    if (suite.empty()) throw AutomationError(5, "no suite run " + std::to_string(run));
    platform::DbResult counts = db.Query(
        "SELECT COUNT(*), SUM(CASE WHEN L.RESULT = 'FAIL' AND NOT (" + is_error +
            ") THEN 1 ELSE 0 END), SUM(CASE WHEN L.RESULT = 'FAIL' AND " + is_error +
            " THEN 1 ELSE 0 END), SUM(CASE WHEN L.RESULT = 'PASS' OR L.RESULT = 'FAIL' THEN 0 "
            "ELSE 1 END), MIN(L.LOGTIME), MAX(L.ENV), " +
            duration_sum + " FROM SYS_REGLOG L" + detail_join + " WHERE L.RUNREGID = ?",
        {run});
    const std::string name = AsText(suite[0][0]);
    const std::int64_t tests = AsInt(counts[0][0]);
    const std::int64_t failures = tests == 0 ? 0 : AsInt(counts[0][1]);
    const std::int64_t errors = tests == 0 ? 0 : AsInt(counts[0][2]);
    const std::int64_t skipped = tests == 0 ? 0 : AsInt(counts[0][3]);
    std::string started = AsText(counts[0][4]);
    if (started.empty()) started = AsText(suite[0][2]);
    out << "  <testsuite name=\"" << Attr(name) << "\" tests=\"" << tests << "\" failures=\""
        << failures << "\" errors=\"" << errors << "\" skipped=\"" << skipped << "\" time=\""
        << Seconds(AsReal(counts[0][6])) << "\" timestamp=\"" << Attr(IsoTimestamp(started))
        << "\" hostname=\"" << Attr(AsText(suite[0][3])) << "\" id=\"" << run << "\">\n";
    out << "    <properties>\n";
    const std::pair<const char*, std::string> properties[] = {
        {"build", AsText(suite[0][1])},
        {"environment", AsText(counts[0][5])},
        {"agent", AsText(suite[0][3])},
        {"configuration", AsText(suite[0][4])},
        {"run", std::to_string(run)},
    };
    for (const auto& [key, value] : properties) {
      out << "      <property name=\"" << key << "\" value=\"" << Attr(value) << "\"/>\n";
    }
    out << "    </properties>\n";
    // Page by row number, so a run of any size is written in bounded memory.
    std::int64_t after = 0;
    for (;;) {
      platform::DbResult rows = db.Query(
          "SELECT L.REGID, L.SCRIPTNAME, L.RESULT, L.LOG, L.LOGTYPE, L.TESTCASE, " +
              detail_columns + " FROM SYS_REGLOG L" + detail_join +
              " WHERE L.RUNREGID = ? AND L.REGID > ? ORDER BY L.REGID LIMIT ?",
          {run, after, kPage});
      for (std::size_t i = 0; i < rows.size(); ++i) {
        after = AsInt(rows[i][0]);
        WriteTestCase(out, rows, i, name, screenshot_folder);
      }
      if (static_cast<std::int64_t>(rows.size()) < kPage) break;
    }
    out << "  </testsuite>\n";
  }
  out << "</testsuites>\n";
}

namespace {

struct ReaderErrors {
  std::string first;
  int line = 0;
  xmlTextReaderPtr reader = nullptr;
  static void Collect(void* self, xmlErrorPtr error) {
    auto* e = static_cast<ReaderErrors*>(self);
    if (error == nullptr || error->level < XML_ERR_ERROR || !e->first.empty()) return;
    e->first = xml::OneLine(error->message);
    e->line = error->line > 0 ? error->line
                              : (e->reader ? xmlTextReaderGetParserLineNumber(e->reader) : 0);
  }
};

std::string Text(xmlChar* owned) {
  if (owned == nullptr) return {};
  std::string s(reinterpret_cast<const char*>(owned));
  xmlFree(owned);
  return s;
}

std::string NameOf(xmlTextReaderPtr r) {
  const xmlChar* n = xmlTextReaderConstLocalName(r);
  return n ? reinterpret_cast<const char*>(n) : "";
}

struct CaseInProgress {
  std::string class_name, name;
  std::int16_t result = 1;
  std::string kind;       // failure, error or skipped; empty for none
  std::string type;       // the type attribute of that element
  std::string message;
  std::string body;  // text of the failure, error or skipped element
  bool has_message = false;
  std::optional<double> duration;
  std::optional<std::int32_t> case_number;
  std::string outcome;  // from a glimra.outcome property
  std::string pending;  // system-out text not yet looked through for properties
  int depth = 0;
};

// The text of a failure or error element as it can be kept: the head, where
// the message is, and the end of the traceback.
constexpr std::size_t kKeptBody = 64 * 1024;

// `text` from its byte `from` on, moved forward to the start of a character.
std::string FromCharacter(const std::string& text, std::size_t from) {
  while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
  return text.substr(from);
}

// The first `n` bytes of `text`, moved back to the end of a character.
std::string HeadOf(const std::string& text, std::size_t n) {
  if (text.size() <= n) return text;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

void AppendBounded(std::string& body, std::string_view chunk) {
  body += chunk;
  if (body.size() > 2 * kKeptBody) {
    body = HeadOf(body, kKeptBody) + FromCharacter(body, body.size() - kKeptBody);
  }
}

void TakeProperty(CaseInProgress& c, std::string_view name, std::string_view value) {
  if (name == kCaseProperty) {
    std::int32_t number = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (ec == std::errc() && end == value.data() + value.size()) c.case_number = number;
  } else if (name == kOutcomeProperty) {
    c.outcome = Lower(std::string(value));
  }
}

// The "[[PROPERTY|name=value]]" lines of system-out, looked for as its text
// arrives; only an unfinished one is held back, so any amount of output
// passes in bounded memory.
void TakePropertyLines(CaseInProgress& c, std::string_view chunk) {
  c.pending += chunk;
  std::size_t from = 0, keep = 0;
  for (;;) {
    const std::size_t at = c.pending.find(kPropertyStart, from);
    if (at == std::string::npos) {
      // The tail could be the start of one split between two pieces of text.
      keep = std::max(from, c.pending.size() - std::min(c.pending.size(), kPropertyStart.size()));
      break;
    }
    const std::size_t close = c.pending.find("]]", at);
    if (close == std::string::npos) {
      keep = at;
      break;
    }
    const std::size_t first = at + kPropertyStart.size();
    const std::string_view item = std::string_view(c.pending).substr(first, close - first);
    if (auto eq = item.find('='); eq != std::string_view::npos) {
      TakeProperty(c, item.substr(0, eq), item.substr(eq + 1));
    }
    from = close + 2;
  }
  c.pending.erase(0, keep);
  if (c.pending.size() > 512) c.pending.clear();  // no property of ours is that long
}

// Which class of result an outcome word belongs to: 1 pass, 0 fail, 2 N/A, -1 none.
int ResultOf(std::string_view outcome) {
  if (outcome == "passed" || outcome == "xpassed") return 1;
  if (outcome == "failed" || outcome == "error") return 0;
  if (outcome == "skipped" || outcome == "xfailed") return 2;
  return -1;
}

bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The detail of a testcase read whole: the outcome its elements and
// properties say, the message and the traceback its text holds.
ResultDetail DetailOfCase(const CaseInProgress& c) {
  ResultDetail d;
  d.outcome = c.kind == "failure" ? "failed"
              : c.kind == "error" ? "error"
              : c.kind == "skipped" ? (c.type == "pytest.xfail" ? "xfailed" : "skipped")
                                    : "passed";
  if (ResultOf(c.outcome) == ResultOf(d.outcome)) d.outcome = c.outcome;
  d.duration = c.duration;
  d.case_number = c.case_number;
  if (c.kind == "failure" || c.kind == "error") {
    const std::string marker = std::string("\n") + kTracebackLine + "\n";
    if (auto at = c.body.find(marker); at != std::string::npos) {
      d.message = c.body.substr(0, at);
      d.traceback = c.body.substr(at + marker.size());
    } else if (IsBlank(c.body)) {
      d.message = c.message;
    } else if (!c.has_message || FirstLine(c.body) == c.message) {
      d.message = c.body;
    } else {
      // A body that is not the message is the trace, as test frameworks write it.
      d.message = c.message;
      d.traceback = c.body;
    }
  } else if (c.kind == "skipped") {
    d.message = c.has_message || IsBlank(c.body) ? c.message : c.body;
  }
  if (d.traceback.size() > ResultDetail::kMaxTraceback) {
    d.traceback = FromCharacter(d.traceback, d.traceback.size() - ResultDetail::kMaxTraceback);
  }
  return d;
}

std::string NewInvocationId() {
  std::random_device random;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%08x%08x", random(), random());
  return std::string("junit-import-") + hex;
}

}  // namespace

JUnitImported ReadJUnit(const platform::FileSystem& fs, const std::string& file,
                        const JUnitImport& options,
                        const std::function<void(const ResultReport&)>& each) {
  JUnitImported counted;
  counted.invocation = options.invocation;
  ReaderErrors errors;
  xml::LibxmlGuard guard(ReaderErrors::Collect, &errors, &fs);
  xml::DocumentInput input(fs.OpenForReading(file));
  // No entity substitution, no DTD loading, nothing from the network: a
  // document type declaration is refused below, before any entity is used.
  xmlTextReaderPtr reader = xmlReaderForIO(xml::DocumentInput::Read, xml::DocumentInput::Close,
                                           &input, file.c_str(), nullptr, XML_PARSE_NONET);
  if (reader == nullptr) throw AutomationError(5, file + ": cannot be read as XML");
  errors.reader = reader;
  struct Free {
    xmlTextReaderPtr r;
    ~Free() { xmlFreeTextReader(r); }
  } free_reader{reader};
  auto refuse = [&](const std::string& why) -> void {
    // The line of the node itself: the parser may have read beyond it.
    xmlNodePtr node = xmlTextReaderCurrentNode(reader);
    const long line = node != nullptr ? xmlGetLineNo(node) : -1;
    throw AutomationError(
        5, file + ":" +
               std::to_string(line > 0 ? line : xmlTextReaderGetParserLineNumber(reader)) +
               ": " + why);
  };
  std::vector<std::string> suites;  // the open testsuite elements' names
  std::optional<CaseInProgress> current;
  // Inside a child of the testcase: its outcome, its properties, its output, or anything else.
  enum class In { None, Outcome, Properties, SystemOut, Other } inside = In::None;
  int inside_depth = 0;
  bool root_seen = false;
  auto write_case = [&](const CaseInProgress& c) {
    ResultReport report;
    report.result = c.result;
    report.script = c.class_name.empty() ? c.name : c.class_name + kScriptClassSeparator + c.name;
    std::string log = HeadOf(c.has_message ? c.message : c.body, kMaxLogText);
    report.log_text = log;
    report.build = options.build;
    report.environment = options.environment;
    report.suite = !options.suite.empty() ? options.suite
                   : !suites.empty() && !suites.back().empty() ? suites.back()
                                                               : std::string("JUNIT");
    report.configuration = options.configuration;
    report.detail = DetailOfCase(c);
    report.detail->invocation = options.invocation;
    each(report);
    ++counted.cases;
    if (c.result == 0) ++counted.failed;
    if (c.result == 2) ++counted.skipped;
  };
  auto attribute = [&](const char* name) -> std::optional<std::string> {
    xmlChar* value = xmlTextReaderGetAttribute(reader, BAD_CAST name);
    if (value == nullptr) return std::nullopt;
    return Text(value);
  };
  int status = 0;
  while ((status = xmlTextReaderRead(reader)) == 1) {
    const int type = xmlTextReaderNodeType(reader);
    const int depth = xmlTextReaderDepth(reader);
    if (type == XML_READER_TYPE_DOCUMENT_TYPE) refuse("a document type declaration is not accepted");
    if (type == XML_READER_TYPE_ENTITY_REFERENCE) refuse("entity references are not accepted");
    if (type == XML_READER_TYPE_ELEMENT) {
      const std::string name = NameOf(reader);
      const bool empty = xmlTextReaderIsEmptyElement(reader) == 1;
      if (!root_seen) {
        root_seen = true;
        if (name != "testsuites" && name != "testsuite") {
          refuse("the root element is <" + name + ">, not <testsuites> or <testsuite>");
        }
      }
      if (current && inside == In::None && depth == current->depth + 1) {
        if (name == "failure" || name == "error" || name == "skipped") {
          if (current->result != 1 && name == "skipped") continue;
          current->result = name == "skipped" ? std::int16_t{2} : std::int16_t{0};
          current->kind = name;
          current->type = attribute("type").value_or("");
          const std::optional<std::string> message = attribute("message");
          current->has_message = message.has_value();
          current->message = message.value_or("");
          current->body.clear();
          if (!empty) {
            inside = In::Outcome;
            inside_depth = depth;
          }
        } else if (!empty) {
          // system-err and anything unknown: not kept.
          inside = name == "properties" ? In::Properties
                   : name == "system-out" ? In::SystemOut
                                          : In::Other;
          inside_depth = depth;
          current->pending.clear();
        }
      } else if (current && inside == In::Properties && depth == inside_depth + 1 &&
                 name == "property") {
        TakeProperty(*current, attribute("name").value_or(""), attribute("value").value_or(""));
      } else if (name == "testsuite" && !current) {
        suites.push_back(attribute("name").value_or(""));
        ++counted.suites;
        if (empty) suites.pop_back();
      } else if (name == "testcase" && !current) {
        const std::optional<std::string> test_name = attribute("name");
        if (!test_name) refuse("<testcase> without a name attribute");
        CaseInProgress c;
        c.name = *test_name;
        c.class_name = attribute("classname").value_or("");
        if (const auto time = attribute("time")) c.duration = ParseSeconds(*time);
        c.depth = depth;
        if (c.name.empty()) refuse("<testcase> with an empty name");
        if (empty) {
          write_case(c);
        } else {
          current = std::move(c);
        }
      }
    } else if (type == XML_READER_TYPE_END_ELEMENT) {
      const std::string name = NameOf(reader);
      if (inside != In::None && depth == inside_depth) {
        inside = In::None;
      } else if (current && inside == In::None && depth == current->depth && name == "testcase") {
        write_case(*current);
        current.reset();
      } else if (name == "testsuite" && !current && !suites.empty()) {
        suites.pop_back();
      }
    } else if ((type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
                type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE) &&
               current && (inside == In::Outcome || inside == In::SystemOut)) {
      const xmlChar* v = xmlTextReaderConstValue(reader);
      if (v == nullptr) continue;
      const std::string_view text = reinterpret_cast<const char*>(v);
      if (inside == In::Outcome) {
        AppendBounded(current->body, text);
      } else {
        TakePropertyLines(*current, text);
      }
    }
  }
  input.RethrowReadFailure();
  if (status < 0 || !errors.first.empty()) {
    throw AutomationError(
        5, file + ":" + std::to_string(errors.line > 0 ? errors.line
                                                       : xmlTextReaderGetParserLineNumber(reader)) +
               ": " + (errors.first.empty() ? std::string("not well-formed") : errors.first));
  }
  if (!root_seen) throw AutomationError(5, file + ": no JUnit element");
  return counted;
}

JUnitImported ImportJUnit(const platform::FileSystem& fs, const std::string& file,
                          const JUnitImport& options, Registration& registration,
                          platform::DatabaseConnection& db) {
  JUnitImport with_id = options;
  if (with_id.invocation.empty()) with_id.invocation = NewInvocationId();
  JUnitImported total;
  platform::InWriteTransaction(db, [&] {
    total = ReadJUnit(fs, file, with_id,
                      [&](const ResultReport& report) { (void)registration.WriteResult(report); });
    // A file is read whole or not at all: its invocation is complete.
    registration.FinishInvocation(with_id.invocation, "completed", "");
    registration.DescribeInvocation(with_id.invocation, "junit import", "",
                                    file.substr(file.find_last_of('/') + 1));
  });
  return total;
}

}  // namespace glimra::zelmor
