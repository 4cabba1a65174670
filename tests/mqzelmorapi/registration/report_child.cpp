// Child process of the concurrent-registration test: one agent reporting
// `count` failures through the error manager's worker into the database of
// its profile folder (USERPROFILE), each for one of five test cases.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mqzelmorapi/core/glimra_object.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CHILD_ID COUNT\n", argv[0]);
    return 2;
  }
  const std::string id = argv[1];
  const int count = std::atoi(argv[2]);
  glimra::zelmor::GlimraTest object(glimra::platform::Platform::Posix());
  for (int i = 0; i < count; ++i) {
    std::string status = object.registration().RegisterManagedResult(
        0, 0, std::to_string(i % 5 + 1), "1004 - child " + id + " failure " + std::to_string(i),
        "", "", "", "", "");
    if (status != "OK") {
      std::fprintf(stderr, "child %s: report %d: %s\n", id.c_str(), i, status.c_str());
      return 1;
    }
  }
  return 0;
}
