// Fuzz target for the XML comparer. The first byte picks the options; the rest
// is two documents split at the first NUL byte (one document compares with
// itself). Beyond "no crash", every run checks properties that must hold:
// a document equals itself, the answer is symmetric, and ignoring child order
// or prefixes never turns an equivalence into a difference.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "utilities/xml_compare.h"

namespace {

using glimra::xml::CompareMemory;
using glimra::xml::CompareOptions;
using glimra::xml::XmlError;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  CompareOptions options;
  options.ignore_child_order = (data[0] & 1) != 0;
  options.ignore_prefixes = (data[0] & 2) != 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto split = rest.find('\0');
  const std::string_view first = rest.substr(0, split);
  const std::string_view second = split == std::string_view::npos ? first : rest.substr(split + 1);
  try {
    const bool equivalent = CompareMemory(first, second, options).equivalent;
    Check(CompareMemory(second, first, options).equivalent == equivalent, "symmetry");
    Check(CompareMemory(first, first, options).equivalent, "a document equals itself");
    if (equivalent) {
      Check(CompareMemory(first, second, {true, true}).equivalent, "ignoring more keeps equivalence");
    }
  } catch (const XmlError&) {
    // Unusable input is a normal answer.
  }
  return 0;
}
