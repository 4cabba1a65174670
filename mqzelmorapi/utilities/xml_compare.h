// XML equivalence on libxml2's streaming reader. Each document is read once
// and reduced bottom-up to a 128-bit digest of its canonical form, so equal
// documents cost one pass each and memory holds only the digests along the
// path to the current node. Knows nothing of the automation object.
//
// Equivalence:
// - elements match by namespace URI and local name, plus the prefix unless
//   prefixes are ignored; attributes the same way, as a set, with their
//   values as exact text; namespace declarations count only through the
//   names they bind;
// - comments and processing instructions are dropped, then adjacent text and
//   CDATA merge into one text value; a value made only of XML whitespace is
//   dropped, any other compares exactly;
// - character and entity references count by the characters they stand for;
//   internal entities are expanded (bounded), an external or undeclared one
//   stays a reference that matches only a reference of the same name;
// - the prolog (XML declaration, DOCTYPE) does not count;
// - children compare in order, or as a multiset (text values included) when
//   child order is ignored.
// Nothing is fetched: no network, no external entity, no DTD.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_system.h"

namespace glimra::xml {

struct CompareOptions {
  bool ignore_child_order = false;
  bool ignore_prefixes = false;
};

struct CompareResult {
  bool equivalent = false;
  // XPath-like place and kind of the first difference found, e.g.
  // "/db:catalog/db:record[7]/@kind: attribute value differs"; empty when equivalent.
  std::string difference;
};

// A document that cannot be used: unreadable, not well-formed (namespaces
// included), or asking for more entity expansion than allowed.
class XmlError : public std::runtime_error {
 public:
  enum class Kind { kNotFound, kUnreadable, kNotWellFormed };
  XmlError(Kind kind, const std::string& message, int os_error = 0, std::string path = {})
      : std::runtime_error(message), kind_(kind), os_error_(os_error), path_(std::move(path)) {}
  Kind kind() const noexcept { return kind_; }
  // For the file kinds: errno and the file's path.
  int os_error() const noexcept { return os_error_; }
  const std::string& path() const noexcept { return path_; }

 private:
  Kind kind_;
  int os_error_;
  std::string path_;
};

// Compares two files, read through `fs`. A first file that does not exist is
// not equivalent (the caller then makes it the baseline); any other file that
// cannot be opened or used raises XmlError; a read that `fs` fails once the
// file is open raises that failure as it came.
CompareResult CompareFiles(const platform::FileSystem& fs, const std::string& first,
                           const std::string& second, const CompareOptions& options);

// The same on documents in memory (tests, fuzzing).
CompareResult CompareMemory(std::string_view first, std::string_view second,
                            const CompareOptions& options);

}  // namespace glimra::xml
