// How this library lets libxml2 work: it fetches nothing but whole local
// documents (the files a schema imports or includes), never an external
// entity, a DTD or anything on the network; and the errors it would print
// for want of a handler are handed to ours instead. Every file is opened and
// read through the platform's FileSystem, never by libxml2 itself, so open
// errors keep their errno and a test's file system can break any read.
#pragma once

#include <libxml/xmlerror.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace glimra::xml {

class LibxmlGuard {
 public:
  // `sink(context, error)` receives every error libxml2 reports on this
  // thread without a handler of its own while the guard exists. The local
  // documents libxml2 asks for are read through `fs`; without one it gets none.
  LibxmlGuard(xmlStructuredErrorFunc sink, void* context, const platform::FileSystem* fs);
  ~LibxmlGuard();
  LibxmlGuard(const LibxmlGuard&) = delete;
  LibxmlGuard& operator=(const LibxmlGuard&) = delete;

 private:
  xmlStructuredErrorFunc previous_handler_;
  void* previous_context_;
};

// libxml2's message without its line breaks.
std::string OneLine(const char* message);

// No element of a document read here may carry more attributes than this:
// libxml2 checks each attribute of a start tag against all before it, so a
// tag with a few hundred thousand of them costs minutes of CPU. No honest
// document comes near it.
inline constexpr std::size_t kMaxAttributes = 10000;

// Follows the markup of a document as its bytes go by, before libxml2 sees
// them, and refuses one that would make it spend quadratic time on attributes:
// a start tag with more than kMaxAttributes of them, or a document type
// declaration holding more than that many attribute defaults or attribute-
// like text in its entity values (counted generously). Comments, CDATA
// sections, processing instructions and quoted values are passed over as
// such. It reads UTF-8 and the other encodings in which markup characters are
// single bytes of themselves, and UTF-16 and UCS-4 as libxml2 detects them;
// a document in another encoding (UTF-7, EBCDIC) is refused, as its markup
// cannot be followed.
class MarkupScanner {
 public:
  // False once the document is refused; then `refusal()` says why and `line()` where.
  bool Feed(const char* bytes, std::size_t n);
  // The end of the document: a shorter one than its encoding's detection needs.
  bool Finish();
  const std::string& refusal() const { return refusal_; }
  int line() const { return refusal_line_; }

 private:
  enum class State : std::uint8_t {
    kText, kLt, kBang, kComment, kCData, kPi, kEndTag, kName, kTag, kTagQuote, kDecl, kDeclQuote
  };
  bool Detect();
  bool Step(std::uint32_t c);
  bool Refuse(std::string why, int line);
  bool CheckDeclaredEncoding();

  unsigned char head_[4] = {};
  std::size_t head_size_ = 0;
  int width_ = 0;  // bytes per code unit; 0 until detected
  bool big_endian_ = false;
  std::uint32_t unit_ = 0;
  int unit_bytes_ = 0;

  State state_ = State::kText;
  State after_ = State::kText;  // where a comment or processing instruction returns
  std::uint32_t quote_ = 0;
  std::uint32_t previous_ = 0;
  std::uint32_t recent_[3] = {};  // the last units of a declaration outside quotes
  int run_ = 0;                   // closing '-' or ']' seen in a row
  std::string pending_;           // what follows "<!" until it is known
  bool seen_markup_ = false;
  bool in_declaration_pi_ = false;  // the XML declaration, kept to read its encoding
  std::string declaration_;
  std::string name_;
  std::size_t attributes_ = 0;
  std::size_t declared_ = 0;
  int subset_depth_ = 0;
  int line_ = 1;
  int tag_line_ = 1;
  int doctype_line_ = 1;
  std::string refusal_;
  int refusal_line_ = 0;
};

// A document opened through the file system (or held in memory), for
// libxml2's I/O-callback readers (`Read` and `Close`, with the object as
// context). A read that raises is kept: libxml2 sees an I/O error, and the
// caller raises it again with RethrowReadFailure once libxml2 has let go.
// What it hands libxml2 passes a MarkupScanner first: a refused document ends
// in an I/O error, after a fatal error with the reason and line has gone to
// the error handler of the thread's LibxmlGuard (the same handler each reader
// collects its errors with), so every caller reports it as it reports a
// document that is not well-formed.
class DocumentInput {
 public:
  explicit DocumentInput(std::unique_ptr<platform::InputFile> file) : file_(std::move(file)) {}
  // A document in memory; `bytes` must outlive the object.
  static std::unique_ptr<DocumentInput> InMemory(std::string_view bytes);
  std::uint64_t size() const { return file_->Size(); }
  static int Read(void* self, char* buffer, int length);
  static int Close(void*) { return 0; }
  bool failed() const { return failure_ != nullptr; }
  void RethrowReadFailure() const {
    if (failure_) std::rethrow_exception(failure_);
  }
  // The failure's text, for reports that carry it as a reason.
  std::string FailureText() const;

 private:
  std::unique_ptr<platform::InputFile> file_;
  std::exception_ptr failure_;
  MarkupScanner scanner_;
  bool refused_ = false;
};

}  // namespace glimra::xml
