// How this library lets libxml2 work: it fetches nothing but whole local
// documents (the files a schema imports or includes), never an external
// entity, a DTD or anything on the network; and the errors it would print
// for want of a handler are handed to ours instead. Every file is opened and
// read through the platform's FileSystem, never by libxml2 itself, so open
// errors keep their errno and a test's file system can break any read.
#pragma once

#include <libxml/xmlerror.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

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

// A document opened through the file system, for libxml2's I/O-callback
// readers (`Read` and `Close`, with the object as context). A read that
// raises is kept: libxml2 sees an I/O error, and the caller raises it again
// with RethrowReadFailure once libxml2 has let go.
class DocumentInput {
 public:
  explicit DocumentInput(std::unique_ptr<platform::InputFile> file) : file_(std::move(file)) {}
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
};

}  // namespace glimra::xml
