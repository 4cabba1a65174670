// Command-line front of the XML library, for the side-by-side benchmark
// against xmllint (bench/xml_bench.sh).
//   xml_tool compare [--ignore-order] [--ignore-prefixes] FIRST SECOND
//   xml_tool validate DOCUMENT SCHEMA
// Exit status: 0 equivalent / valid, 1 different / invalid, 2 error.
#include <cstring>
#include <iostream>
#include <string>

#include "utilities/xml_compare.h"
#include "utilities/xsd_validate.h"
#include "platform/posix/posix_file_system.h"

int main(int argc, char** argv) {
  const auto fs = glimra::platform::NewPosixFileSystem();
  glimra::xml::CompareOptions options;
  std::string files[2];
  int n = 0;
  // Validation takes exactly a document and a schema; any other argument list goes on to the
  // compare parsing.
  if (argc == 4 && std::strcmp(argv[1], "validate") == 0) {
    try {
      glimra::xml::XsdValidator validator;
      const auto r = validator.Validate(*fs, argv[2], argv[3]);
      // Indexed by the outcome's underlying value, so this order must follow the Outcome enum.
      static const char* const kOutcomes[] = {"valid", "not loaded", "invalid"};
      std::cout << kOutcomes[static_cast<int>(r.outcome)];
      if (!r.reason.empty()) std::cout << ": " << r.reason;
      std::cout << "\n";
      // Both not loaded and invalid exit with 1.
      return r.outcome == glimra::xml::ValidationReport::Outcome::kValid ? 0 : 1;
    } catch (const std::exception& e) {
      std::cerr << "error: " << e.what() << "\n";
      return 2;
    }
  }
  if (argc < 2 || std::strcmp(argv[1], "compare") != 0) {
    std::cerr << "usage: xml_tool compare [--ignore-order] [--ignore-prefixes] FIRST SECOND\n";
    return 2;
  }
  // Flags may come before, between or after the two file names; names after the second are
  // ignored.
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--ignore-order") {
      options.ignore_child_order = true;
    } else if (arg == "--ignore-prefixes") {
      options.ignore_prefixes = true;
    } else if (n < 2) {
      files[n++] = arg;
    }
  }
  // Fewer than two names is a usage error.
  if (n != 2) {
    std::cerr << "compare needs two files\n";
    return 2;
  }
  try {
    const auto result = glimra::xml::CompareFiles(*fs, files[0], files[1], options);
    // A difference is printed with the library's description of it.
    std::cout << (result.equivalent ? "equivalent" : "different: " + result.difference) << "\n";
    return result.equivalent ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 2;
  }
}
