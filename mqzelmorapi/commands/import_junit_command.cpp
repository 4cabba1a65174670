// `glimra import-junit`: JUnit XML files registered as suite runs through the object's registration.
#include <iostream>

#include "automation/error.h"
#include "commands/command_line.h"
#include "results/junit.h"

namespace glimra::zelmor::commands {

// Every FILE is imported in order over one results connection. A file that raises AutomationError
// is reported and skipped, the others still run, and the result is kFailed if any file failed.
// Other exceptions leave the function.
int ImportJUnitFiles(const platform::Platform& platform, const Args& args) {
  CLI::App app{"Registers JUnit XML files as suite runs, one transaction per file.",
               "glimra import-junit"};
  std::vector<std::string> files;
  JUnitImport options;
  std::string db_text;
  app.add_option("FILE", files, "JUnit XML files")->required();
  app.add_option("--build", options.build, "the build the runs belong to")->required();
  app.add_option("--suite", options.suite, "one suite name for every testsuite");
  app.add_option("--env", options.environment, "the environment");
  app.add_option("--config", options.configuration, "the configuration id");
  app.add_option("--db", db_text, "connection string (default: the configured results database)");
  if (auto done = Parse(app, args)) return *done;
  Context context(platform);
  // The connection is made once, before the loop, so that the registration and ImportJUnit write
  // to the same database. A connection failure is not caught here.
  context.ConnectResults(db_text);
  ObjectState& state = context.object.state();
  int code = kOk;
  for (const std::string& file : files) {
    try {
      const JUnitImported n = ImportJUnit(*context.platform.file_system, file, options,
                                          context.object.registration(), *state.mConnection);
      std::cout << file << ": " << n.suites << " suite(s), " << n.cases << " test cases, "
                << n.failed << " failed, " << n.skipped << " skipped\n";
    } catch (const automation::AutomationError& e) {
      std::cerr << "glimra import-junit: " << e.description() << " (nothing imported from it)\n";
      // The code stays kFailed once set; a later file that imports well does not reset it.
      code = kFailed;
    }
  }
  return code;
}

}  // namespace glimra::zelmor::commands
