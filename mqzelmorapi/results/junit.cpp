#include "results/junit.h"

#include "platform/posix/xml_library.h"

#include <optional>
#include <ostream>
#include <string_view>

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

}  // namespace

std::string XmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        case '\t': out += "&#9;"; break;
        default:
          if (c < 0x20) {
            out += "\xEF\xBF\xBD";
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // A well-formed sequence is copied; anything else becomes U+FFFD.
    std::size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (c >= 0xF5) len = 0;
    bool ok = len > 0 && i + len <= n;
    std::uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE ||
                             cp == 0xFFFF)) ||
               (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))) {
      ok = false;
    }
    if (ok) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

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
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
  for (std::int64_t run : run_ids) {
    platform::DbResult suite = db.Query(
        "SELECT TESTRUNNAME, MQ_BUILD, MQ_DATE, AGENT, CONFIGID FROM MQC_SUITE WHERE TESTRUNID = ?",
        {run});
    if (suite.empty()) throw AutomationError(5, "no suite run " + std::to_string(run));
    platform::DbResult counts = db.Query(
        "SELECT COUNT(*), SUM(CASE WHEN RESULT = 'FAIL' THEN 1 ELSE 0 END), "
        "SUM(CASE WHEN RESULT = 'PASS' OR RESULT = 'FAIL' THEN 0 ELSE 1 END), MIN(LOGTIME), "
        "MAX(ENV) FROM SYS_REGLOG WHERE RUNREGID = ?",
        {run});
    const std::string name = AsText(suite[0][0]);
    const std::int64_t tests = AsInt(counts[0][0]);
    const std::int64_t failures = tests == 0 ? 0 : AsInt(counts[0][1]);
    const std::int64_t skipped = tests == 0 ? 0 : AsInt(counts[0][2]);
    std::string started = AsText(counts[0][3]);
    if (started.empty()) started = AsText(suite[0][2]);
    out << "  <testsuite name=\"" << Attr(name) << "\" tests=\"" << tests << "\" failures=\""
        << failures << "\" errors=\"0\" skipped=\"" << skipped << "\" time=\"0\" timestamp=\""
        << Attr(IsoTimestamp(started)) << "\" hostname=\"" << Attr(AsText(suite[0][3]))
        << "\" id=\"" << run << "\">\n";
    out << "    <properties>\n";
    const std::pair<const char*, std::string> properties[] = {
        {"build", AsText(suite[0][1])},
        {"environment", AsText(counts[0][4])},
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
          "SELECT REGID, SCRIPTNAME, RESULT, LOG, LOGTYPE, TESTCASE FROM SYS_REGLOG "
          "WHERE RUNREGID = ? AND REGID > ? ORDER BY REGID LIMIT ?",
          {run, after, kPage});
      for (std::size_t i = 0; i < rows.size(); ++i) {
        after = AsInt(rows[i][0]);
        const std::string script = AsText(rows[i][1]);
        std::string class_name = name, test_name = script;
        if (auto cut = script.find(kScriptClassSeparator); cut != std::string::npos) {
          class_name = script.substr(0, cut);
          test_name = script.substr(cut + std::string_view(kScriptClassSeparator).size());
        }
        const std::string result = AsText(rows[i][2]);
        const std::string log = AsText(rows[i][3]);
        const bool screenshot = !platform::IsNull(rows[i][4]) && AsInt(rows[i][4]) == 1;
        out << "    <testcase classname=\"" << Attr(class_name) << "\" name=\"" << Attr(test_name)
            << "\" time=\"0\">\n";
        if (result == "FAIL") {
          out << "      <failure message=\"" << Attr(log) << "\">" << XmlEscaped(log)
              << "</failure>\n";
        } else if (result != "PASS") {
          out << "      <skipped message=\"" << Attr(log) << "\"/>\n";
        }
        const std::int64_t test_case = platform::IsNull(rows[i][5]) ? 0 : AsInt(rows[i][5]);
        std::string system_out;
        if (result == "PASS" && !log.empty()) system_out += XmlEscaped(log) + "\n";
        if (test_case > 0) system_out += "test case " + std::to_string(test_case) + "\n";
        if (screenshot) {
          system_out += "[[ATTACHMENT|" + XmlEscaped(screenshot_folder + std::to_string(after) +
                                                     ".png") + "]]\n";
        }
        if (!system_out.empty()) out << "      <system-out>" << system_out << "</system-out>\n";
        out << "    </testcase>\n";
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
  std::string message;
  std::string body;  // text of the failure, error or skipped element
  bool has_message = false;
  int depth = 0;
};

}  // namespace

JUnitImported ImportJUnit(const platform::FileSystem& fs, const std::string& file,
                          const JUnitImport& options, Registration& registration,
                          platform::DatabaseConnection& db) {
  JUnitImported total;
  platform::InWriteTransaction(db, [&] {
    JUnitImported counted;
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
    enum class In { None, Outcome, Other } inside = In::None;
    int inside_depth = 0;
    bool root_seen = false;
    auto write_case = [&](const CaseInProgress& c) {
      ResultReport report;
      report.result = c.result;
      report.script = c.class_name.empty() ? c.name : c.class_name + kScriptClassSeparator + c.name;
      std::string log = c.has_message ? c.message : c.body;
      if (log.size() > kMaxLogText) {
        std::size_t end = kMaxLogText;
        while (end > 0 && (static_cast<unsigned char>(log[end]) & 0xC0) == 0x80) --end;
        log.resize(end);
      }
      report.log_text = log;
      report.build = options.build;
      report.environment = options.environment;
      report.suite = !options.suite.empty() ? options.suite
                     : !suites.empty() && !suites.back().empty() ? suites.back()
                                                                 : std::string("JUNIT");
      report.configuration = options.configuration;
      (void)registration.WriteResult(report);
      ++counted.cases;
      if (c.result == 0) ++counted.failed;
      if (c.result == 2) ++counted.skipped;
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
            xmlChar* message = xmlTextReaderGetAttribute(reader, BAD_CAST "message");
            current->has_message = message != nullptr;
            current->message = Text(message);
            current->body.clear();
            if (!empty) {
              inside = In::Outcome;
              inside_depth = depth;
            }
          } else if (!empty) {
            inside = In::Other;  // system-out, system-err, properties: not kept
            inside_depth = depth;
          }
        } else if (name == "testsuite" && !current) {
          suites.push_back(Text(xmlTextReaderGetAttribute(reader, BAD_CAST "name")));
          ++counted.suites;
          if (empty) suites.pop_back();
        } else if (name == "testcase" && !current) {
          xmlChar* test_name = xmlTextReaderGetAttribute(reader, BAD_CAST "name");
          if (test_name == nullptr) refuse("<testcase> without a name attribute");
          CaseInProgress c;
          c.name = Text(test_name);
          c.class_name = Text(xmlTextReaderGetAttribute(reader, BAD_CAST "classname"));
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
      } else if ((type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA) &&
                 inside == In::Outcome && current && !current->has_message &&
                 current->body.size() < kMaxLogText) {
        const xmlChar* v = xmlTextReaderConstValue(reader);
        if (v != nullptr) current->body += reinterpret_cast<const char*>(v);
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
    total = counted;
  });
  return total;
}

}  // namespace glimra::zelmor
