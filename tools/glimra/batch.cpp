/*
 * Runs a stream of JSON requests, one per line, against one Session that lives for the whole
 * input, and writes one answer line per request. Within a request the steps go in a fixed order:
 * renew the session, set properties, convert the arguments, then call. Any AutomationError,
 * including a malformed request, becomes an error line and a final exit code of 1, but the batch
 * goes on with the next line.
 */
#include "tools/glimra/batch.h"

#include <istream>
#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "automation/error.h"
#include "tools/glimra/session.h"

namespace glimra::cli {
namespace {

using automation::AutomationError;
using automation::Variant;
using nlohmann::json;

// A request that cannot be understood is answered as an invalid call.
[[noreturn]] void Invalid(const std::string& why) {
  // Batch catches this and writes it as a JSON error line.
  throw AutomationError(automation::err::kInvalidProcedureCall,
                        automation::ErrorDescription(automation::err::kInvalidProcedureCall) +
                            ": " + why);
}

// Integers that fit 32 bits become Int32 and others become double, for example -5 stays Int32 and
// 3000000000 becomes a double. Unsigned values above the Int32 maximum are taken as double
// directly, so none passes through a signed 64-bit read.
Variant ToVariant(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return Variant::Null();
    case json::value_t::boolean:
      return Variant(value.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: {
      if (value.is_number_unsigned() &&
          value.get<std::uint64_t>() > std::uint64_t{std::numeric_limits<std::int32_t>::max()}) {
        return Variant(value.get<double>());
      }
      auto n = value.get<std::int64_t>();
      if (n >= std::numeric_limits<std::int32_t>::min() &&
          n <= std::numeric_limits<std::int32_t>::max()) {
        return Variant(static_cast<std::int32_t>(n));
      }
      return Variant(static_cast<double>(n));
    }
    case json::value_t::number_float:
      return Variant(value.get<double>());
    case json::value_t::string:
      return Variant(value.get<std::string>());
    case json::value_t::object:
      // Only an object whose single member is "missing": true stands for a missing argument;
      // arrays and other objects fall through to Invalid.
      if (value.size() == 1 && value.contains("missing") && value["missing"] == true) {
        return Variant::Missing();
      }
      break;
    default:
      break;
  }
  Invalid("an argument must be null, a boolean, a number, text or {\"missing\": true}, not " +
          value.dump());
}

std::string Answer(Session& session, const std::string& line) {
  // Parsing without exceptions yields a discarded value on bad JSON, checked next.
  json request = json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object()) Invalid("not a JSON object: " + line);
  for (const auto& [key, value] : request.items()) {
    if (key != "new" && key != "set" && key != "call" && key != "args") {
      Invalid("unknown request key \"" + key + "\"");
    }
  }
  // Renewing first makes "set" and "call" apply to the fresh session; false leaves the session as
  // it is.
  if (request.contains("new")) {
    if (!request["new"].is_boolean()) Invalid("\"new\" takes true or false");
    if (request["new"].get<bool>()) session.Renew();
  }
  if (request.contains("set")) {
    if (!request["set"].is_object()) Invalid("\"set\" takes an object of property values");
    // nlohmann::json keeps object members sorted by key, so properties are set in name order, and
    // a failing one leaves the earlier ones set.
    for (const auto& [property, value] : request["set"].items()) {
      session.Set(property, ToVariant(value));
    }
  }
  std::vector<Variant> args;
  if (request.contains("args")) {
    if (!request["args"].is_array()) Invalid("\"args\" takes an array");
    // Every argument is converted before the call, so a bad one fails without calling.
    for (const json& a : request["args"]) args.push_back(ToVariant(a));
  }
  Variant result;
  if (request.contains("call")) {
    if (!request["call"].is_string()) Invalid("\"call\" takes a member name");
    result = session.Call(request["call"].get<std::string>(), args);
  } else if (!args.empty()) {
    Invalid("\"args\" without \"call\"");
  }
  return JsonAnswer(result, args);
}

// A line of nothing but spaces, tabs and carriage returns carries no request:
// it gets no answer, so answers pair with requests one to one.
bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

int Batch(std::istream& in, std::ostream& out) {
  Session session;
  bool all_ok = true;
  std::string line;
  while (std::getline(in, line)) {
    if (IsBlank(line)) continue;
    // Safe: IsBlank already skipped empty lines, so line.back() exists.
    if (line.back() == '\r') line.pop_back();
    try {
      out << Answer(session, line) << '\n';
    } catch (const AutomationError& e) {
      out << JsonError(e.number(), e.description()) << '\n';
      all_ok = false;
    }
    // Answer at once when the caller waits for it; a piped batch is written in blocks.
    if (in.rdbuf()->in_avail() <= 0) out.flush();
  }
  out.flush();
  return all_ok ? 0 : 1;
}

}  // namespace glimra::cli
