// Child process of the registration tests: one agent reporting `count`
// failures through the error manager's worker into the database of its
// profile folder (USERPROFILE), each for one of five test cases; with
// "screenshot", each with a picture of the screen (DISPLAY).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "object/glimra_object.h"

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "screenshot") == 0)) {
    std::fprintf(stderr, "usage: %s CHILD_ID COUNT [screenshot]\n", argv[0]);
    return 2;
  }
  const std::string id = argv[1];
  const int count = std::atoi(argv[2]);
  const std::int16_t screenshot = argc == 4 ? 1 : 0;
  glimra::zelmor::GlimraTest object(glimra::platform::Platform::Posix());
  for (int i = 0; i < count; ++i) {
    // References 101 to 105, which no key takes: keys are numbered by the
    // database, and a PostgreSQL transaction run again after a lost conflict
    // leaves a gap, so a small number could name another test case's key.
    std::string status = object.registration().RegisterManagedResult(
        0, screenshot, std::to_string(i % 5 + 101),
        "1004 - child " + id + " failure " + std::to_string(i), "", "", "", "", "");
    if (status != "OK") {
      std::fprintf(stderr, "child %s: report %d: %s\n", id.c_str(), i, status.c_str());
      return 1;
    }
  }
  return 0;
}
