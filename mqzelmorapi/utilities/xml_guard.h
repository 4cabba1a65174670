// How this library lets libxml2 work: it fetches nothing but whole local
// documents (the files a schema imports or includes), never an external
// entity, a DTD or anything on the network; and the errors it would print
// for want of a handler are handed to ours instead. Documents are opened by
// us and read through their descriptors, so file errors keep their errno.
#pragma once

#include <libxml/xmlerror.h>

#include <string>

namespace glimra::xml {

class LibxmlGuard {
 public:
  // `sink(context, error)` receives every error libxml2 reports on this
  // thread without a handler of its own while the guard exists.
  LibxmlGuard(xmlStructuredErrorFunc sink, void* context);
  ~LibxmlGuard();
  LibxmlGuard(const LibxmlGuard&) = delete;
  LibxmlGuard& operator=(const LibxmlGuard&) = delete;

 private:
  xmlStructuredErrorFunc previous_handler_;
  void* previous_context_;
};

// libxml2's message without its line breaks.
std::string OneLine(const char* message);

// Opens a document for libxml2's descriptor readers: the descriptor, or -1
// with `error` set to errno (EISDIR for a folder, EINVAL for a FIFO, a device
// or anything else that is no regular file, which is never opened for
// reading). The caller closes it.
int OpenDocument(const std::string& path, int& error);

}  // namespace glimra::xml
