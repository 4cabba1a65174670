/*
 * Implements the glimra command line: Run routes the words it gets to one handler per subcommand
 * and returns that handler's exit code. Library-side commands go to a function looked up in the
 * registered class library before any parsing. "call" is parsed by hand so the member's own
 * arguments stay untouched, and every other subcommand goes through CLI11. Call and Members create
 * objects through the automation layer, and Register edits a class registry file. Automation
 * errors are caught in each handler and become exit code 1; usage errors become exit code 2.
 */
#include "tools/glimra/cli.h"

#include <limits.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <iostream>
#include <ostream>

#include "automation/class_registry.h"
#include "automation/date.h"
#include "automation/dispatch.h"
#include "tools/glimra/batch.h"
#include "tools/glimra/doctor.h"
#include "tools/glimra/session.h"
#include "tools/glimra/init_db.h"
#include "mqzelmorapi/core/prog_id.h"

namespace glimra::cli {
namespace {

using automation::AutomationError;
using automation::Variant;
using automation::VarType;

constexpr int kUsage = 2;
constexpr int kCallFailed = 1;
// Printed by "call -h", after every call usage error, and as the call subcommand's footer in the
// app help, so all three show the same text.
constexpr const char* kCallUsage =
    "Usage: glimra call [--json] [--set PROPERTY=VALUE]... MEMBER [ARG]...\n"
    "  --json              print {\"result\": R, \"args\": [...]} on one line\n"
    "  --set P=V           assign property P before the call (repeatable)\n"
    "  A MEMBER that names a property reads it.";

// Gives a compact JSON string literal with quotes and escapes. The replace handler turns invalid
// UTF-8 into the replacement character instead of throwing, so any byte string a member returns
// can still be printed.
std::string JsonString(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The class library of this program's own tree: the build and the install
// tree put it at the same place relative to bin/.
std::string DefaultLibrary() {
  char self[PATH_MAX] = {};
  // readlink does not terminate its text, so one byte of the zeroed buffer is kept free and only n
  // bytes are used. A failure or an empty result gives an empty string, which Register reports as
  // library not found.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::filesystem::path dir = std::filesystem::path(std::string(self, static_cast<size_t>(n)))
                                  .parent_path();
  std::error_code ec;
  // canonical makes the path absolute and also fails when the file does not exist. A tree without
  // the library therefore yields an empty string, not a path that would be registered and then
  // fail to load.
  auto candidate = std::filesystem::canonical(
      dir / GLIMRA_BINDIR_TO_CLASS_LIBRARY / "libMQZelmorAPI.so", ec);
  return ec ? std::string() : candidate.string();
}

int Call(bool json, const std::vector<std::string>& sets, const std::vector<std::string>& rest,
         std::ostream& out, std::ostream& err) {
  if (rest.empty()) {
    err << "glimra call: MEMBER is required\n" << kCallUsage << "\n";
    return kUsage;
  }
  // The words after MEMBER become Variants built from strings, so "-5" or "--json" reach
  // Session::Call exactly as typed.
  std::vector<Variant> args(rest.begin() + 1, rest.end());
  try {
    Session session;
    // Assignments run in command-line order on the same Session before the call, so a later --set
    // of the same property wins. The value is everything after the first '=': "a=b=c" sets a to
    // "b=c". Run has already ensured that each entry has a '=' and a non-empty name.
    for (const std::string& set : sets) {
      auto eq = set.find('=');
      session.Set(set.substr(0, eq), Variant(set.substr(eq + 1)));
    }
    Variant result = session.Call(rest.front(), args);
    if (json) {
      // The args vector is handed to JsonAnswer after the call has run with it; the result and the
      // args share one line.
      out << JsonAnswer(result, args) << "\n";
    } else {
      std::string text = PlainText(result);
      // Empty, Null and Missing give an empty text, and then nothing is printed, not even a
      // newline, so a member without a result leaves stdout empty.
      if (!text.empty()) out << text << "\n";
    }
    return 0;
  } catch (const AutomationError& e) {
    // With --json the error also goes to stdout as one JSON line, so a script reading stdout gets
    // an answer either way. Plain mode writes it to stderr.
    if (json) {
      out << JsonError(e.number(), e.description()) << "\n";
    } else {
      err << "error " << e.number() << ": " << e.description() << "\n";
    }
    return kCallFailed;
  }
}

// The default of an optional parameter as JSON; null when it has none.
nlohmann::ordered_json DefaultJson(const Variant& value) {
  // Only these value types have a JSON form; every other type falls to the default branch and
  // becomes null.
  switch (value.type()) {
    case VarType::Bool:
      return value.bool_value();
    case VarType::Int16:
      return value.int16_value();
    case VarType::Int32:
      return value.int32_value();
    case VarType::Double:
      return value.double_value();
    case VarType::Date: {  // ISO 8601, whole seconds
      // The date's double is converted to civil fields at second resolution and printed as
      // YYYY-MM-DDThh:mm:ss, with no zone and no fraction.
      const automation::CivilDateTime t =
          automation::DateToCivil(value.double_value(), automation::DateUnit::Second);
      char text[128];  // room for any int fields, so no truncation warning
      std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day,
                    t.hour, t.minute, t.second);
      return text;
    }
    case VarType::String:
      return value.string_value();
    default:
      return nullptr;
  }
}

// One array, one object per member in slot order: what other faces generate
// their stubs from. A property is listed once, at the slot of its get.
std::string MembersJson(const automation::ClassInfo& info) {
  using automation::MemberKind;
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  const auto& members = info.members();
  // The slot is the index into members() and counts the put entries skipped below, so the numbers
  // can have gaps. Members [get X, put X, method M] list X at slot 0 and M at slot 2.
  for (std::size_t slot = 0; slot < members.size(); ++slot) {
    const automation::MemberInfo& m = members[slot];
    if (m.kind == MemberKind::PropertyPut) continue;
    nlohmann::ordered_json j;
    j["name"] = m.name;
    // After the skip, only Method and Constant get their own label; every other kind left, the
    // property get included, is labelled "property".
    j["kind"] = m.kind == MemberKind::Method ? "method" : m.kind == MemberKind::Constant ? "constant" : "property";
    j["slot"] = slot;
    nlohmann::ordered_json params = nlohmann::ordered_json::array();
    for (const automation::ParamInfo& p : m.params) {
      // Every parameter object has all five keys; "default" is null for a parameter that is not
      // optional.
      params.push_back({{"name", p.name},
                        {"type", automation::ValueTypeName(p.type)},
                        {"byref", p.by_ref},
                        {"optional", p.optional},
                        {"default", p.optional ? DefaultJson(p.default_value) : nullptr}});
    }
    j["parameters"] = std::move(params);
    // Constants declare no result type of their own, so they are listed as Int32 along with their
    // enumeration and constant value.
    if (m.kind == MemberKind::Constant) {
      j["result"] = automation::ValueTypeName(automation::ValueType::Int32);
      j["enumeration"] = m.enumeration;
      j["value"] = m.constant;
    } else if (m.kind == MemberKind::PropertyGet) {
      j["result"] = automation::ValueTypeName(m.result);
    } else {
      // A member whose result is ValueType::None returns nothing and shows null instead of a type
      // name.
      j["result"] = m.result == automation::ValueType::None ? nullptr
                                                            : nlohmann::ordered_json(automation::ValueTypeName(m.result));
    }
    all.push_back(std::move(j));
  }
  // dump(1, ' ') indents each nesting level by one space and puts each element on its own line.
  return all.dump(1, ' ');
}

int Members(bool json, std::ostream& out, std::ostream& err) {
  try {
    // The member list comes from a live object's class_info. Listing members therefore needs a
    // registered class library that loads and an object it can create, and a creation error exits
    // with 1.
    auto object = automation::CreateObject(kProgId);
    if (json) {
      out << MembersJson(object->class_info()) << "\n";
      return 0;
    }
    // The plain listing describes every entry with DescribeMember, including the put halves that
    // the JSON form leaves out.
    for (const auto& m : object->class_info().members()) out << DescribeMember(m) << "\n";
    return 0;
  } catch (const AutomationError& e) {
    err << "error " << e.number() << ": " << e.description() << "\n";
    return kCallFailed;
  }
}

int Register(bool unregister, bool system, std::string library, std::ostream& out,
             std::ostream& err) {
  try {
    // --system picks the system registry file, otherwise the writable one. The same choice decides
    // which file --unregister edits.
    automation::ClassRegistry registry(system ? automation::ClassRegistry::SystemPath()
                                              : automation::ClassRegistry::WritablePath());
    if (unregister) {
      // An entry that was not there is no error: both outcomes print one line and exit 0.
      bool removed = registry.Unregister(kProgId);
      out << (removed ? "unregistered " : "not registered: ") << kProgId << " in "
          << registry.file() << "\n";
      return 0;
    }
    // Without a LIBRARY argument, the library of this program's own tree is used. If that cannot
    // be found, the string stays empty and leads into the error below.
    if (library.empty()) library = DefaultLibrary();
    std::error_code ec;
    // canonical stores an absolute path with links resolved, so the entry stays valid whatever
    // folder register ran from. A path that does not exist is a usage error (2), not an automation
    // error.
    auto path = std::filesystem::canonical(library, ec);
    if (library.empty() || ec) {
      err << "glimra register: library not found: "
          << (library.empty() ? "libMQZelmorAPI.so of this program's tree" : library) << "\n";
      return kUsage;
    }
    registry.Register(kProgId, path.string());
    out << "registered " << kProgId << " -> " << path.string() << " in " << registry.file()
        << "\n";
    return 0;
  } catch (const AutomationError& e) {
    err << "error " << e.number() << ": " << e.description() << "\n";
    return kCallFailed;
  }
}

}  // namespace

std::string PlainText(const Variant& value) {
  switch (value.type()) {
    case VarType::Empty:
    case VarType::Null:
    case VarType::Missing:
      return {};
    default:
      return value.ToString();
  }
}

std::string JsonValue(const Variant& value) {
  switch (value.type()) {
    case VarType::Empty:
    case VarType::Null:
    case VarType::Missing:
      return "null";
    case VarType::Bool:
      return value.bool_value() ? "true" : "false";
    case VarType::Int16:
      return std::to_string(value.int16_value());
    case VarType::Int32:
      return std::to_string(value.int32_value());
    case VarType::Double:
      // JSON has no NaN or infinity, so those print as null; finite doubles use nlohmann's number
      // formatting.
      if (!std::isfinite(value.double_value())) return "null";
      return nlohmann::json(value.double_value()).dump();
    case VarType::Date:
    case VarType::String:
      // Date, String and any type not named above leave the switch and print as a quoted JSON
      // string of ToString().
      break;
  }
  return JsonString(value.ToString());
}

int LibraryCommand(const std::vector<std::string>& args, std::ostream& err) {
  try {
    // The subcommand is a C function that the registered class library exports under
    // kLibraryCommandSymbol. A lookup that fails is reported through the AutomationError handler
    // below as exit code 1.
    auto command = reinterpret_cast<zelmor::LibraryCommandFn>(
        automation::ClassLibrarySymbol(kProgId, zelmor::kLibraryCommandSymbol));
    std::vector<const char*> argv;
    // argv[0] is the subcommand name itself, e.g. "resend", as for a main started under that name.
    // The pointers point into `args`, which outlives the call.
    for (const std::string& a : args) argv.push_back(a.c_str());
    // Flushed first, so anything glimra already buffered on stdout comes out before what the
    // library writes.
    std::cout.flush();
    // The library function's return value becomes glimra's exit code unchanged.
    return command(static_cast<int>(argv.size()), argv.data());
  } catch (const AutomationError& e) {
    // args.front() exists here, because Run calls this only after matching the first word.
    err << "glimra " << args.front() << ": error " << e.number() << ": " << e.description() << "\n";
    return kCallFailed;
  }
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CLI::App app{"Call GlimraTest members by name; register the class library", "glimra"};
  // Exactly one subcommand must be given; none at all is a parse error, exit 2.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("glimra ") + GLIMRA_VERSION);

  // Registered only so the help lists it: Run parses "call" by hand further down and returns
  // before CLI11 sees those words.
  CLI::App* call = app.add_subcommand("call", "Create one object and call MEMBER with ARGs");
  call->footer(kCallUsage);

  bool members_json = false;
  CLI::App* members = app.add_subcommand("members", "List every member with its parameters and result type");
  members->add_flag("--json", members_json,
                    "One JSON array: name, kind, slot, parameters (name, type, byref, optional, default), result");

  CLI::App* batch = app.add_subcommand("batch", "Answer JSON requests from stdin on one object");
  batch->footer(
      "One request per line, one answer per line (as call --json); a blank line (only spaces,\n"
      "tabs or CR) is no request and gets no answer, so answers pair with requests:\n"
      "  {\"call\": \"ReadIni\", \"args\": [\"setting\", \"sDevMode\", \"/path/config.ini\"]}\n"
      "  {\"set\": {\"sDevMode\": \"0\"}}   {\"new\": true}   {\"missing\": true} as an argument");

  bool unregister = false;
  bool system = false;
  std::string library;
  CLI::App* reg = app.add_subcommand("register", "Write (or remove) the class registry entry");
  reg->add_flag("--unregister", unregister, "Remove the entry instead");
  reg->add_flag("--system", system,
                "For every user: the system registry of the tree the runtime is installed in");
  reg->add_option("LIBRARY", library,
                  "Path of libMQZelmorAPI.so (default: the one of glimra's own tree)");

  bool doctor_json = false;
  CLI::App* doctor = app.add_subcommand(
      "doctor", "Check which glimra, class library, settings, databases, display and recorders "
                "this user gets (changes nothing)");
  doctor->add_flag("--json", doctor_json,
                   "One JSON object: checks, each with check, status (ok, warn, fail), detail, advice");
  doctor->footer("Exit code 0 when no check failed (warnings do not), 1 otherwise.");

  std::string connection;
  bool upgrade = false;
  CLI::App* init_db = app.add_subcommand(
      "init-db", "Create the results database (default: the configured one, else "
                 "sqlite:<profile>/zelmor/results.db)");
  init_db->add_option("CONNECTION", connection, "Connection string, e.g. sqlite:/path/results.db or postgresql://host/db");
  init_db->add_flag("--upgrade", upgrade, "Add missing tables to a database that has some");

  // These commands run in the class library, which reads the settings
  // and speaks to the service as objects do; their options are parsed there.
  app.add_subcommand("resend", "Send again the reports the service refused or never received")
      ->allow_extras()
      ->footer("glimra resend [--dry-run] [--kind KIND] [--max N] [--drop [--older-than DURATION]] [--json]");
  app.add_subcommand("history", "Response times per transaction and agent, from the journal")
      ->allow_extras()
      ->footer("glimra history [TRANSACTION] [--since DURATION|DATE] [--json|--csv]");
  app.add_subcommand("report", "An HTML report of the results database (and the journal), or JUnit XML")
      ->allow_extras()
      ->footer("glimra report [--out FILE] [--db CONNECTION] [--journal FILE] [--since DATE|DURATION] "
               "[--suite NAME] [--build NAME] [--flaky-window N] [--no-embed] [--tests|--monitors]\n"
               "glimra report --junit FILE [--run ID | --suite NAME [--last]]");
  app.add_subcommand("import-junit", "Register JUnit XML files as suite runs")
      ->allow_extras()
      ->footer("glimra import-junit FILE... --build NAME [--suite NAME] [--env NAME] [--config ID] [--db CONNECTION]");
  // "settings" (not in the help: the list docs/gen_config.py writes
  // docs/configuration.md from) runs there too, as the library holds the list.
  if (!args.empty() && (args.front() == "resend" || args.front() == "history" ||
                        args.front() == "report" || args.front() == "import-junit" ||
                        args.front() == "settings")) {
    // These words are dispatched before app.parse, so CLI11 never sees them; their subcommand
    // entries above only feed the help text.
    return LibraryCommand(args, err);
  }

  // The options of "call" stop at MEMBER: every later word is an argument
  // for the member, "-5" or "--json" included, so they are read here by hand.
  if (!args.empty() && args.front() == "call") {
    bool json = false;
    std::vector<std::string> sets;
    std::size_t i = 1;
    // The loop stops at "--" (which is consumed), at the first word not starting with '-', or at a
    // lone "-", which is taken as MEMBER. For `call --json --set a=1 Foo -5`, json is set, "a=1"
    // is collected, i stops at "Foo", and "-5" stays an argument.
    for (; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "--") {
        ++i;
        break;
      }
      if (a == "-h" || a == "--help") {
        out << kCallUsage << "\n";
        return 0;
      }
      if (a == "--json") {
        json = true;
      } else if (a == "--set" || a.rfind("--set=", 0) == 0) {
        // "--set P=V" takes the next word, and a missing next word gives "", which is rejected
        // below. "--set=P=V" takes the text after the six characters of "--set=".
        std::string value = a == "--set" ? (i + 1 < args.size() ? args[++i] : "") : a.substr(6);
        // Rejects an empty value, an empty property name ("=V") and a value without '=', so Call
        // can split every entry at its first '='.
        if (value.empty() || value.front() == '=' || value.find('=') == std::string::npos) {
          err << "glimra call: --set expects PROPERTY=VALUE\n" << kCallUsage << "\n";
          return kUsage;
        }
        sets.push_back(value);
      } else if (a.size() > 1 && a.front() == '-') {
        err << "glimra call: unknown option " << a << "\n" << kCallUsage << "\n";
        return kUsage;
      } else {
        break;
      }
    }
    // i now indexes MEMBER, or the end, which Call reports as a missing MEMBER. The cast makes the
    // iterator offset signed.
    return Call(json, sets, std::vector<std::string>(args.begin() + static_cast<long>(i), args.end()),
                out, err);
  }

  // CLI11's vector overload of parse consumes its arguments from the back, so the list is reversed
  // to keep command-line order.
  std::vector<std::string> argv_copy(args.rbegin(), args.rend());
  try {
    app.parse(argv_copy);
  } catch (const CLI::ParseError& e) {
    // A zero exit code marks a --help or --version request, which app.exit prints. Any other parse
    // error prints the message and the full help and exits 2.
    if (e.get_exit_code() == 0) return app.exit(e, out, err);  // --help of the app or a subcommand
    err << "glimra: " << e.what() << "\n" << app.help();
    return kUsage;
  }

  if (*members) return Members(members_json, out, err);
  // batch reads std::cin, not a stream passed to Run.
  if (*batch) return Batch(std::cin, out);
  if (*reg) return Register(unregister, system, library, out, err);
  if (*init_db) return InitDb(connection, upgrade, out, err);
  if (*doctor) return Doctor(doctor_json, out);
  // Reached only if the parsed subcommand is none of those handled above.
  return kUsage;
}

}  // namespace glimra::cli
