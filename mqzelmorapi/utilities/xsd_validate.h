// XML Schema validation with libxml2: the schema is compiled once per path and
// modification time and kept, the document is streamed through the validator.
// Nothing is fetched: no network, no external entity, no DTD; a schema may
// import or include other local schema files.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/file_system.h"

namespace glimra::xml {

// A schema that cannot be used. `reason()` names the cause on one line: the
// file and its errno, the parser's message, or the schema compiler's first
// error with its file and line, after the import or include it skipped.
class SchemaError : public std::runtime_error {
 public:
  enum class Kind {
    kNotLoaded,  // the schema file is missing, unreadable or not well-formed
    kRefused,    // the schema compiler refused it (an import it could not load, say)
  };
  SchemaError(Kind kind, const std::string& reason) : std::runtime_error(reason), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  std::string reason() const { return what(); }

 private:
  Kind kind_;
};

struct ValidationReport {
  enum class Outcome { kValid, kDocumentNotLoaded, kInvalid };
  Outcome outcome = Outcome::kValid;
  std::string reason;       // parser's or validator's message, without line breaks
  // Of the first validation error:
  int column = 0;           // position in the line, from 1
  std::string source_text;  // the offending line (a window of it when very long)
  std::string url;          // the document's path
};

class XsdValidator {
 public:
  XsdValidator();
  ~XsdValidator();
  XsdValidator(const XsdValidator&) = delete;
  XsdValidator& operator=(const XsdValidator&) = delete;

  // Validates the document at `document_path` against the schema at
  // `schema_path`, both (and what the schema imports) read through `fs`.
  // Raises SchemaError when the schema cannot be used (a read `fs` fails
  // included, with its error's text as reason). A document that does not
  // load, or whose read `fs` fails, is reported, not validated.
  ValidationReport Validate(const platform::FileSystem& fs, const std::string& document_path,
                            const std::string& schema_path);

 private:
  struct Compiled;
  const Compiled& Schema(const platform::FileSystem& fs, const std::string& path);

  std::map<std::string, std::unique_ptr<Compiled>> cache_;
};

}  // namespace glimra::xml
