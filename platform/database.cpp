/*
 * Turns database values into integers and text, and reads query results by row and by column
 * position or name. DbResult stores all cells in one row-major vector, and a Row addresses that
 * store through a back-reference and an index. It also runs the default batch one Query at a time,
 * builds the bound INSERT text an engine's Insert runs, and picks the agent's connection string.
 */
#include "platform/database.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "text/ascii.h"
#include "automation/error.h"
#include "text/text.h"

namespace glimra::platform {

using automation::AutomationError;
namespace err = automation::err;

namespace {

constexpr int kItemNotFound = 3265;

// The 16-byte buffer holds "YYYY-MM-DD" and its terminator, with the year zero-padded to four
// digits.
std::string DateText(const DbDate& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return buf;
}

std::string TimestampText(const DbTimestamp& t) {
  // floor (not truncation) splits off the day, so a timestamp before the epoch still gets a
  // non-negative time of day.
  auto day = std::chrono::floor<std::chrono::days>(t);
  std::chrono::hh_mm_ss hms(t - day);
  char buf[16];
  std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return DateText(DbDate(day)) + buf;
}


}  // namespace

bool IsNull(const DbValue& v) { return std::holds_alternative<std::monostate>(v); }

std::int64_t AsInt(const DbValue& v) {
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  // nearbyint uses the current rounding mode, by default to nearest with ties to even: 2.5 gives
  // 2, 3.5 gives 4.
  if (auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(std::nearbyint(*d));
  if (IsNull(v)) throw AutomationError(err::kInvalidUseOfNull);
  // The whole text must parse: "12abc" stops early and ends as a type mismatch, and from_chars
  // also refuses " 12", "+12" and empty text.
  if (auto* s = std::get_if<std::string>(&v)) {
    std::int64_t out = 0;
    auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), out);
    if (ec == std::errc() && end == s->data() + s->size()) return out;
  }
  throw AutomationError(err::kTypeMismatch);
}

std::string AsText(const DbValue& v) {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const {
      char buf[32];
      // Fifteen significant digits print 0.1 as "0.1" rather than its longer binary expansion.
      std::snprintf(buf, sizeof buf, "%.15g", d);
      return buf;
    }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const DbDate& d) const { return DateText(d); }
    std::string operator()(const DbTimestamp& t) const { return TimestampText(t); }
  };
  return std::visit(Visitor{}, v);
}

// The caller must pass exactly one value per column, since size() and row reads divide the flat
// cell store by the column count.
void DbResult::Add(std::vector<DbValue>&& row) {
  for (DbValue& v : row) cells_.push_back(std::move(v));
}

// The Row refers to this result, so it must not outlive it.
DbResult::Row DbResult::operator[](std::size_t row) const { return Row(*this, row); }

const DbValue& DbResult::Row::operator[](std::size_t column) const {
  if (column >= result_.columns_.size()) {
    throw AutomationError(kItemNotFound, "Item not found in this collection: column " +
                                             std::to_string(column));
  }
  // Row-major: with 3 columns, row 2 column 1 is cell 7.
  return result_.cells_[index_ * result_.columns_.size() + column];
}

const DbValue& DbResult::Row::operator[](std::string_view column) const {
  for (std::size_t i = 0; i < result_.columns_.size(); ++i) {
    // When two columns share a name, the first match wins.
    if (text::EqualsNoCase(result_.columns_[i], column)) return (*this)[i];
  }
  throw AutomationError(kItemNotFound,
                        "Item not found in this collection: column " + std::string(column));
}

// When a Query raises, the statements after it do not run and the results gathered so far are lost
// with the exception.
std::vector<DbResult> DatabaseConnection::Batch(const std::vector<DbStatement>& statements) {
  std::vector<DbResult> results;
  results.reserve(statements.size());
  for (const DbStatement& s : statements) results.push_back(Query(s.sql, s.params));
  return results;
}

std::string InsertStatement(std::string_view table, const std::vector<DbField>& fields,
                            std::vector<DbValue>& params) {
  // Names cannot be bound as parameters, so only ASCII letters, digits and '_' pass, and an empty
  // name is refused too.
  auto name = [](std::string_view identifier) {
    bool plain = !identifier.empty();
    for (char c : identifier) {
      plain = plain && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
    }
    if (!plain) {
      throw AutomationError(err::kInvalidProcedureCall,
                            "Not a table or column name: \"" + std::string(identifier) + "\"");
    }
    return identifier;
  };
  std::string sql = "INSERT INTO ";
  sql += name(table);
  sql += " (";
  std::string values;
  // The caller's vector is emptied first so it holds exactly one value per placeholder, in column
  // order.
  params.clear();
  params.reserve(fields.size());
  for (const DbField& f : fields) {
    // Every field pushes one parameter, so a non-empty params means a column was already written
    // and a separator is due: fields a, b give "(a, b) VALUES (?, ?)".
    if (!params.empty()) {
      sql += ", ";
      values += ", ";
    }
    sql += name(f.column);
    values += '?';
    params.push_back(f.value);
  }
  return sql + ") VALUES (" + values + ") RETURNING *";
}

std::string ResultsConnectionString(std::string_view setting, std::string_view profile_folder) {
  // A setting of only spaces counts as blank. With profile folder "/home/u" the result is
  // "sqlite:/home/u/zelmor/results.db".
  if (const auto trimmed = text::TrimSpaces(setting); !trimmed.empty()) return std::string(trimmed);
  return std::string(kSqliteScheme) + std::string(profile_folder) + "/zelmor/results.db";
}

}  // namespace glimra::platform
