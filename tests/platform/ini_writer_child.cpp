// Child process of the concurrent-writer test: writes `count` keys
// "p<id>-k<i>" = "v<id>-<i>" into section "s" of one file, each by its own
// Write call, so that several such processes race on the same file.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/posix/posix_ini_store.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FILE CHILD_ID COUNT\n", argv[0]);
    return 2;
  }
  const std::string file = argv[1];
  const std::string id = argv[2];
  const int count = std::atoi(argv[3]);
  auto store = glimra::platform::NewPosixIniStore();
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    if (!store->Write(file, "s", "p" + id + "-k" + n, "v" + id + "-" + n)) {
      std::fprintf(stderr, "child %s: write %d failed\n", id.c_str(), i);
      return 1;
    }
  }
  return 0;
}
