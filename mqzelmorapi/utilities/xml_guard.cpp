#include "mqzelmorapi/utilities/xml_guard.h"

#include <fcntl.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace glimra::xml {
namespace {

xmlExternalEntityLoader g_previous_loader = nullptr;
int g_guards = 0;

// libxml2 asks its loader for every outside resource.
xmlParserInputPtr GuardedLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
  // A whole document is asked for on a fresh context; an entity or a DTD
  // while another input is open, or from a sub-context of one.
  const bool whole_document = ctxt != nullptr && ctxt->inputNr == 0 && ctxt->input_id == 1;
  const std::string_view u = url != nullptr ? url : "";
  const auto colon = u.find(':');
  const auto slash = u.find('/');
  // "C:" style drive letters are not schemes; anything else before a colon is.
  const bool has_scheme =
      colon != std::string_view::npos && colon > 1 && (slash == std::string_view::npos || colon < slash);
  const bool local = !has_scheme || u.substr(0, colon) == "file";
  if (!whole_document || !local) return nullptr;
  return g_previous_loader(url, id, ctxt);
}

}  // namespace

LibxmlGuard::LibxmlGuard(xmlStructuredErrorFunc sink, void* context)
    : previous_handler_(xmlStructuredError), previous_context_(xmlStructuredErrorContext) {
  if (g_guards++ == 0) {
    g_previous_loader = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(GuardedLoader);
  }
  xmlSetStructuredErrorFunc(context, sink);
}

LibxmlGuard::~LibxmlGuard() {
  xmlSetStructuredErrorFunc(previous_context_, previous_handler_);
  if (--g_guards == 0) xmlSetExternalEntityLoader(g_previous_loader);
}

std::string OneLine(const char* message) {
  std::string s = message != nullptr ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

int OpenDocument(const std::string& path, int& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace glimra::xml
