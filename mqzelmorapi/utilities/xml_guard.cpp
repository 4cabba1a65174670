#include "mqzelmorapi/utilities/xml_guard.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/uri.h>
#include <sys/stat.h>


#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "fileio/fd_io.h"

namespace glimra::xml {
namespace {

xmlExternalEntityLoader g_previous_loader = nullptr;
int g_guards = 0;

// False when the local document named by `path` (a path, or what follows
// "file:") exists as something else than a regular file: opening a FIFO or a
// device could wait forever. The name is tried as written and URI-unescaped.
bool NoOtherThanARegularFile(std::string_view path) {
  if (path.starts_with("//localhost/")) {
    path.remove_prefix(11);
  } else if (path.starts_with("//")) {
    path.remove_prefix(2);
  }
  std::string name(path);
  std::string unescaped = name;
  if (char* u = reinterpret_cast<char*>(xmlURIUnescapeString(name.c_str(), 0, nullptr))) {
    unescaped = u;
    xmlFree(u);
  }
  for (const std::string& candidate : {name, unescaped}) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  }
  return true;
}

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
  if (!whole_document || !local || !NoOtherThanARegularFile(has_scheme ? u.substr(colon + 1) : u)) {
    return nullptr;
  }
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
  const int fd = fileio::OpenRegularForReading(path.c_str());
  if (fd < 0) error = errno;
  return fd;
}

}  // namespace glimra::xml
