#include "utilities/xsd_validate.h"

#include "utilities/xml_guard.h"

#include "platform/posix/xml_library.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace glimra::xml {
namespace {

// Entities are expanded for validation (the validator needs the text they
// stand for); LibxmlGuard keeps external ones from being read.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOENT;

// Longest source text kept for the log; longer lines give a window around the column.
constexpr std::size_t kMaxSourceText = 1024;

// "file:line: message" when libxml2 knows where, else the message.
std::string Located(const xmlError* error, const std::string& message) {
  if (error->file == nullptr || error->file[0] == '\0') return message;
  std::string out = error->file;
  if (error->line > 0) out += ":" + std::to_string(error->line);
  return out + ": " + message;
}

// First error of each kind that libxml2 reports through a structured handler.
struct Errors {
  std::string first_fatal;       // breaks well-formedness
  std::string first_validation;  // of the schema validator
  std::string first_any;         // of any level from error up
  std::string first_schema_error;    // of the schema parser, with its file and line
  std::string first_schema_warning;  // of the schema parser: an import it skipped, say
  std::string first_before_schema;   // of another part (reading an import, say), first
  int line = 0;
  int column = 0;
  xmlTextReaderPtr reader = nullptr;

  static void Collect(void* self, xmlErrorPtr error) {
    auto* e = static_cast<Errors*>(self);
    if (error == nullptr) return;
    const std::string message = OneLine(error->message);
    if (error->domain == XML_FROM_SCHEMASP) {
      // The compiler's own words name the cause: keep where they point.
      std::string& slot =
          error->level >= XML_ERR_ERROR ? e->first_schema_error : e->first_schema_warning;
      if (slot.empty()) slot = Located(error, message);
    } else if (error->level >= XML_ERR_ERROR && e->first_schema_error.empty() &&
               e->first_before_schema.empty()) {
      e->first_before_schema = Located(error, message);
    }
    if (error->level < XML_ERR_ERROR) return;
    if (e->first_any.empty()) e->first_any = message;
    if (error->domain == XML_FROM_SCHEMASV) {
      if (e->first_validation.empty()) {
        e->first_validation = message;
        e->line = e->reader != nullptr ? xmlTextReaderGetParserLineNumber(e->reader) : error->line;
        e->column = error->int2 > 0 || e->reader == nullptr
                        ? error->int2
                        : xmlTextReaderGetParserColumnNumber(e->reader);
      }
    } else if (error->level == XML_ERR_FATAL || error->domain == XML_FROM_NAMESPACE) {
      if (e->first_fatal.empty()) e->first_fatal = message;
    }
  }
};

// Line `line` (from 1) of the file, cut to a window around `column` when long.
std::string SourceLine(const platform::FileSystem& fs, const std::string& path, int line,
                       int column) {
  int error = 0;
  auto file = line < 1 ? nullptr : fs.TryOpenForReading(path, error);
  if (file == nullptr) return std::string();
  const std::size_t start_at =
      column > static_cast<int>(kMaxSourceText) ? column - kMaxSourceText / 2 : 0;
  std::string out;
  std::vector<char> buffer(64 * 1024);
  int current = 1;
  std::size_t position = 0;  // byte offset inside the current line
  bool done = false;
  std::size_t n = 0;
  try {
    while (!done && (n = file->Read(buffer.data(), buffer.size())) > 0) {
      for (std::size_t i = 0; i < n; ++i) {
        const char c = buffer[i];
        if (current == line) {
          if (c == '\n') {
            done = true;
            break;
          }
          if (position >= start_at && out.size() < kMaxSourceText) out += c;
          ++position;
          if (out.size() >= kMaxSourceText) {
            done = true;
            break;
          }
        } else if (c == '\n') {
          ++current;
        }
      }
    }
  } catch (const std::exception&) {
    // The line is a courtesy of the report: what was read is what it shows.
  }
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return out;
}

struct FileStamp {
  bool ok = false;
  std::int64_t mtime_seconds = 0;
  std::int64_t mtime_nanoseconds = 0;
  std::uint64_t size = 0;
  std::string reason;
};

FileStamp Stamp(const platform::FileSystem& fs, const std::string& path) {
  FileStamp s;
  int error = 0;
  const auto status = fs.StatusOf(path, error);
  if (!status) {
    s.reason = path + ": " + std::strerror(error);
  } else if (status->folder) {
    s.reason = path + ": " + std::strerror(EISDIR);
  } else {
    s.ok = true;
    s.mtime_seconds = status->mtime_seconds;
    s.mtime_nanoseconds = status->mtime_nanoseconds;
    s.size = status->size;
  }
  return s;
}

// Opens a document, or gives the reason it cannot be read.
std::unique_ptr<DocumentInput> OpenForReading(const platform::FileSystem& fs,
                                              const std::string& path, std::string& reason) {
  int error = 0;
  auto file = fs.TryOpenForReading(path, error);
  if (file == nullptr) {
    reason = path + ": " + std::strerror(error);
    return nullptr;
  }
  return std::make_unique<DocumentInput>(std::move(file));
}

}  // namespace

struct XsdValidator::Compiled {
  std::int64_t mtime_seconds = 0;
  std::int64_t mtime_nanoseconds = 0;
  std::uint64_t size = 0;
  xmlDocPtr doc = nullptr;
  xmlSchemaPtr schema = nullptr;
  ~Compiled() {
    if (schema != nullptr) xmlSchemaFree(schema);
    if (doc != nullptr) xmlFreeDoc(doc);
  }
};

XsdValidator::XsdValidator() = default;
XsdValidator::~XsdValidator() = default;

const XsdValidator::Compiled& XsdValidator::Schema(const platform::FileSystem& fs,
                                                   const std::string& path) {
  const FileStamp stamp = Stamp(fs, path);
  if (!stamp.ok) throw SchemaError(SchemaError::Kind::kNotLoaded, stamp.reason);
  auto hit = cache_.find(path);
  if (hit != cache_.end() && hit->second->mtime_seconds == stamp.mtime_seconds &&
      hit->second->mtime_nanoseconds == stamp.mtime_nanoseconds && hit->second->size == stamp.size) {
    return *hit->second;
  }
  cache_.erase(path);

  auto compiled = std::make_unique<Compiled>();
  compiled->mtime_seconds = stamp.mtime_seconds;
  compiled->mtime_nanoseconds = stamp.mtime_nanoseconds;
  compiled->size = stamp.size;
  Errors errors;
  LibxmlGuard guard(Errors::Collect, &errors, &fs);
  {
    std::string reason;
    const auto input = OpenForReading(fs, path, reason);
    if (input == nullptr) throw SchemaError(SchemaError::Kind::kNotLoaded, reason);
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) throw std::bad_alloc();
    compiled->doc = xmlCtxtReadIO(ctxt, DocumentInput::Read, DocumentInput::Close, input.get(),
                                  path.c_str(), nullptr, kParseOptions);
    xmlFreeParserCtxt(ctxt);
    if (input->failed()) throw SchemaError(SchemaError::Kind::kNotLoaded, input->FailureText());
    if (compiled->doc == nullptr || !errors.first_fatal.empty()) {
      throw SchemaError(SchemaError::Kind::kNotLoaded,
                        errors.first_fatal.empty() ? "not well-formed" : errors.first_fatal);
    }
  }
  // A schema without a targetNamespace declares elements in no namespace: the
  // compiler takes it as it is, and documents without a namespace validate.
  xmlSchemaParserCtxtPtr parser = xmlSchemaNewDocParserCtxt(compiled->doc);
  if (parser == nullptr) throw std::bad_alloc();
  xmlSchemaSetParserStructuredErrors(parser, Errors::Collect, &errors);
  compiled->schema = xmlSchemaParse(parser);
  xmlSchemaFreeParserCtxt(parser);
  if (compiled->schema == nullptr) {
    std::string reason = !errors.first_schema_error.empty() ? errors.first_schema_error
                         : !errors.first_any.empty()        ? errors.first_any
                                                            : "the schema was refused";
    // What went wrong first is the cause: an import or include that could not
    // be read or was skipped is most often why a name does not resolve.
    if (!errors.first_before_schema.empty() && errors.first_before_schema != reason) {
      reason = errors.first_before_schema + " Then: " + reason;
    }
    if (!errors.first_schema_warning.empty()) {
      reason = errors.first_schema_warning + " Then: " + reason;
    }
    throw SchemaError(SchemaError::Kind::kRefused, reason);
  }
  const Compiled& result = *compiled;
  cache_[path] = std::move(compiled);
  return result;
}

ValidationReport XsdValidator::Validate(const platform::FileSystem& fs,
                                        const std::string& document_path,
                                        const std::string& schema_path) {
  const Compiled& compiled = Schema(fs, schema_path);
  ValidationReport report;
  report.url = document_path;

  std::string reason;
  const auto input = OpenForReading(fs, document_path, reason);
  if (input == nullptr) {
    report.outcome = ValidationReport::Outcome::kDocumentNotLoaded;
    report.reason = reason;
    return report;
  }
  Errors errors;
  LibxmlGuard guard(Errors::Collect, &errors, &fs);
  xmlTextReaderPtr reader = xmlReaderForIO(DocumentInput::Read, DocumentInput::Close, input.get(),
                                           document_path.c_str(), nullptr, kParseOptions);
  xmlSchemaValidCtxtPtr validator = xmlSchemaNewValidCtxt(compiled.schema);
  errors.reader = reader;
  int status = -1;
  if (reader != nullptr && validator != nullptr) {
    xmlSchemaSetValidStructuredErrors(validator, Errors::Collect, &errors);
    if (xmlTextReaderSchemaValidateCtxt(reader, validator, 0) == 0) {
      // Read to the end even after a validation error: a document that does
      // not load is reported as such, whatever came before.
      while ((status = xmlTextReaderRead(reader)) == 1) {
      }
    }
  }
  if (reader != nullptr) xmlFreeTextReader(reader);
  if (validator != nullptr) xmlSchemaFreeValidCtxt(validator);

  if (input->failed()) {
    // The file system refused a read: the document did not load, for its reason.
    report.outcome = ValidationReport::Outcome::kDocumentNotLoaded;
    report.reason = input->FailureText();
    return report;
  }
  if (status < 0 || !errors.first_fatal.empty()) {
    report.outcome = ValidationReport::Outcome::kDocumentNotLoaded;
    report.reason = !errors.first_fatal.empty() ? errors.first_fatal
                                                : (errors.first_any.empty() ? "not well-formed"
                                                                            : errors.first_any);
  } else if (!errors.first_validation.empty()) {
    report.outcome = ValidationReport::Outcome::kInvalid;
    report.reason = errors.first_validation;
    report.column = errors.column;
    report.source_text = SourceLine(fs, document_path, errors.line, errors.column);
  }
  return report;
}

}  // namespace glimra::xml
