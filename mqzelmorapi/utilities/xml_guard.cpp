#include "mqzelmorapi/utilities/xml_guard.h"

#include <strings.h>

#include <cerrno>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/posix/xml_library.h"
#include "text/text.h"

namespace glimra::xml {
namespace {

// The guards alive, each with its thread and file system: libxml2's loader
// learns neither, and guards of several threads may overlap. Plain state under
// a lock: dynamic thread-local storage in a library opened with dlopen is
// mis-tracked by the leak checker, which then fails the whole process at exit.
struct Guarded {
  std::thread::id thread;
  const platform::FileSystem* fs;
};
std::mutex g_mutex;
std::vector<Guarded> g_guarded;
xmlExternalEntityLoader g_previous_loader = nullptr;

// The file system of the calling thread's innermost guard, if any.
const platform::FileSystem* ThreadFileSystem() {
  const auto self = std::this_thread::get_id();
  std::lock_guard lock(g_mutex);
  for (auto it = g_guarded.rbegin(); it != g_guarded.rend(); ++it) {
    if (it->thread == self) return it->fs;
  }
  return nullptr;
}

// False when the local document named by `path` (a path, or what follows
// "file:") exists as something else than a regular file: opening a FIFO or a
// device could wait forever. The name is tried as written and URI-unescaped.
bool NoOtherThanARegularFile(const platform::FileSystem& fs, std::string_view path) {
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
    int error = 0;
    const auto status = fs.StatusOf(candidate, error);
    if (status && !status->regular) return false;
  }
  return true;
}

// The file a "file:" URL or a path names, as libxml2's own file reader takes it.
std::string LocalPath(const std::string& url) {
  const char* u = url.c_str();
  if (::strncasecmp(u, "file://localhost/", 17) == 0) return url.substr(16);
  if (::strncasecmp(u, "file:///", 8) == 0) return url.substr(7);
  if (::strncasecmp(u, "file:/", 6) == 0) return url.substr(5);
  return url;
}

// Opens `url` as written, then URI-unescaped, as libxml2's file reader does,
// and reports failures as it does: a name that is not there, or a folder, is
// passed over silently; a file that exists but does not open is an I/O error.
std::unique_ptr<platform::InputFile> OpenLocal(const platform::FileSystem& fs, const std::string& url) {
  std::string names[2] = {url, url};
  if (char* u = reinterpret_cast<char*>(xmlURIUnescapeString(url.c_str(), 0, nullptr))) {
    names[1] = u;
    xmlFree(u);
  }
  for (const std::string& name : names) {
    const std::string path = LocalPath(name);
    int error = 0;
    const auto status = fs.StatusOf(path, error);
    if (!status || status->folder) continue;
    if (auto file = fs.TryOpenForReading(path, error)) return file;
    errno = error;
    __xmlIOErr(XML_FROM_IO, 0, path.c_str());
  }
  return nullptr;
}

int CloseAndDelete(void* self) {
  delete static_cast<DocumentInput*>(self);
  return 0;
}

// A whole local document for libxml2, read through the file system: what its
// default loader builds, with our reader in place of its own.
xmlParserInputPtr LoadThroughFileSystem(const platform::FileSystem& fs, const char* url,
                                        xmlParserCtxtPtr ctxt) {
  auto file = OpenLocal(fs, url);
  if (file == nullptr) {
    __xmlLoaderErr(ctxt, "failed to load external entity \"%s\"\n", url);
    return nullptr;
  }
  auto* input = new DocumentInput(std::move(file));
  xmlParserInputBufferPtr buffer = xmlParserInputBufferCreateIO(
      DocumentInput::Read, CloseAndDelete, input, XML_CHAR_ENCODING_NONE);
  if (buffer == nullptr) {
    delete input;
    return nullptr;
  }
  xmlParserInputPtr stream = xmlNewIOInputStream(ctxt, buffer, XML_CHAR_ENCODING_NONE);
  if (stream == nullptr) {
    xmlFreeParserInputBuffer(buffer);
    return nullptr;
  }
  // Relative imports and includes resolve against this document's place.
  char* directory = xmlParserGetDirectory(url);
  stream->filename = reinterpret_cast<char*>(xmlCanonicPath(BAD_CAST url));
  stream->directory = directory;
  if (ctxt->directory == nullptr && directory != nullptr) {
    ctxt->directory = reinterpret_cast<char*>(xmlStrdup(BAD_CAST directory));
  }
  return stream;
}

// libxml2 asks its loader for every outside resource.
xmlParserInputPtr GuardedLoader(const char* url, const char* /*id*/, xmlParserCtxtPtr ctxt) {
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
  const platform::FileSystem* fs = whole_document && local ? ThreadFileSystem() : nullptr;
  if (fs == nullptr || url == nullptr || !NoOtherThanARegularFile(*fs, has_scheme ? u.substr(colon + 1) : u)) {
    return nullptr;
  }
  return LoadThroughFileSystem(*fs, url, ctxt);
}

}  // namespace

LibxmlGuard::LibxmlGuard(xmlStructuredErrorFunc sink, void* context, const platform::FileSystem* fs)
    : previous_handler_(xmlStructuredError), previous_context_(xmlStructuredErrorContext) {
  {
    std::lock_guard lock(g_mutex);
    if (g_guarded.empty()) {
      g_previous_loader = xmlGetExternalEntityLoader();
      xmlSetExternalEntityLoader(GuardedLoader);
    }
    g_guarded.push_back({std::this_thread::get_id(), fs});
  }
  xmlSetStructuredErrorFunc(context, sink);
}

LibxmlGuard::~LibxmlGuard() {
  xmlSetStructuredErrorFunc(previous_context_, previous_handler_);
  const auto self = std::this_thread::get_id();
  std::lock_guard lock(g_mutex);
  for (auto it = g_guarded.rbegin(); it != g_guarded.rend(); ++it) {
    if (it->thread == self) {
      g_guarded.erase(std::next(it).base());
      break;
    }
  }
  if (g_guarded.empty()) xmlSetExternalEntityLoader(g_previous_loader);
}

std::string OneLine(const char* message) {
  return text::LinesJoined(message != nullptr ? message : "");
}

int DocumentInput::Read(void* self, char* buffer, int length) {
  auto* input = static_cast<DocumentInput*>(self);
  if (input->failure_ || length <= 0) return input->failure_ ? -1 : 0;
  try {
    return static_cast<int>(input->file_->Read(buffer, static_cast<std::size_t>(length)));
  } catch (...) {
    // No exception may cross libxml2's C frames.
    input->failure_ = std::current_exception();
    return -1;
  }
}

std::string DocumentInput::FailureText() const {
  try {
    RethrowReadFailure();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "read failed";
  }
  return std::string();
}

}  // namespace glimra::xml
