/*
 * Hands the arguments after the program name to Run; its result is the exit code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tools/glimra/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return glimra::cli::Run(args, std::cout, std::cerr);
}
