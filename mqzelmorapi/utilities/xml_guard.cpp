#include "utilities/xml_guard.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/posix/xml_library.h"
#include "text/ascii.h"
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

namespace {

bool IsSpace(std::uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsQuote(std::uint32_t c) { return c == '"' || c == '\''; }

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ::strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// The value of the encoding pseudo-attribute of an XML declaration, or empty.
std::string DeclaredEncoding(std::string_view declaration) {
  const auto at = declaration.find("encoding");
  if (at == std::string_view::npos) return std::string();
  std::size_t i = at + 8;
  while (i < declaration.size() && IsSpace(static_cast<unsigned char>(declaration[i]))) ++i;
  if (i >= declaration.size() || declaration[i] != '=') return std::string();
  ++i;
  while (i < declaration.size() && IsSpace(static_cast<unsigned char>(declaration[i]))) ++i;
  if (i >= declaration.size() || !IsQuote(static_cast<unsigned char>(declaration[i]))) return std::string();
  const auto end = declaration.find(declaration[i], i + 1);
  if (end == std::string_view::npos) return std::string();
  return std::string(declaration.substr(i + 1, end - i - 1));
}

// Encodings in which '<', '>', '=', quotes and line feeds are single bytes of
// themselves and no other character's bytes look like them.
bool MarkupIsAscii(std::string_view encoding) {
  for (std::string_view name : {"UTF-8", "UTF8", "US-ASCII", "ASCII", "SHIFT_JIS", "SHIFT-JIS",
                                "SJIS", "CP932", "WINDOWS-31J", "GB2312", "GBK", "GB18030",
                                "CP936", "TIS-620", "UTF-16", "UTF16"}) {
    // UTF-16 named in a document of single bytes is an error libxml2 stops at.
    if (text::EqualsNoCase(encoding, name)) return true;
  }
  for (std::string_view prefix : {"ISO-8859-", "ISO8859-", "ISO_8859-", "ISO-LATIN-", "LATIN",
                                  "WINDOWS-125", "CP125", "KOI8", "EUC-", "EUC_", "BIG5"}) {
    if (StartsWithNoCase(encoding, prefix)) return true;
  }
  return false;
}

}  // namespace

bool MarkupScanner::Refuse(std::string why, int line) {
  if (refusal_.empty()) {
    refusal_ = std::move(why);
    refusal_line_ = line;
  }
  return false;
}

// Which code units the document is made of, from its first four bytes, as
// libxml2 tells it.
bool MarkupScanner::Detect() {
  const unsigned char* h = head_;
  auto is = [&](std::initializer_list<int> bytes) {
    if (bytes.size() > head_size_) return false;
    std::size_t i = 0;
    for (int b : bytes) {
      if (h[i++] != b) return false;
    }
    return true;
  };
  width_ = 1;
  if (is({0, 0, 0, 0x3C})) {
    width_ = 4;
    big_endian_ = true;
  } else if (is({0x3C, 0, 0, 0})) {
    width_ = 4;
  } else if (is({0, 0, 0x3C, 0}) || is({0, 0x3C, 0, 0}) || is({0x4C, 0x6F, 0xA7, 0x94})) {
    return Refuse("the document's encoding is not accepted", 1);
  } else if (is({0, 0x3C, 0, 0x3F}) || is({0xFE, 0xFF})) {
    width_ = 2;
    big_endian_ = true;
  } else if (is({0x3C, 0, 0x3F, 0}) || is({0xFF, 0xFE})) {
    width_ = 2;
  }
  const std::size_t n = head_size_;
  head_size_ = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!Feed(reinterpret_cast<const char*>(&head_[i]), 1)) return false;
  }
  return true;
}

bool MarkupScanner::Feed(const char* bytes, std::size_t n) {
  if (!refusal_.empty()) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (width_ == 0) {
      head_[head_size_++] = byte;
      if (head_size_ == sizeof head_ && !Detect()) return false;
      continue;
    }
    if (width_ == 1) {
      if (!Step(byte)) return false;
      continue;
    }
    unit_ = big_endian_ ? (unit_ << 8) | byte : unit_ | (std::uint32_t{byte} << (8 * unit_bytes_));
    if (++unit_bytes_ == width_) {
      const std::uint32_t c = unit_;
      unit_ = 0;
      unit_bytes_ = 0;
      if (!Step(c)) return false;
    }
  }
  return true;
}

bool MarkupScanner::Finish() {
  if (!refusal_.empty()) return false;
  return width_ != 0 || Detect();
}

bool MarkupScanner::CheckDeclaredEncoding() {
  const std::string encoding = DeclaredEncoding(declaration_);
  if (encoding.empty()) return true;
  bool followed = false;
  if (width_ == 1) {
    followed = MarkupIsAscii(encoding);
  } else {
    // libxml2 keeps the encoding it detected for these names only; any other
    // would switch it to a reading of the bytes this scanner does not share.
    followed = text::EqualsNoCase(encoding, "UTF-16") || text::EqualsNoCase(encoding, "UTF16") ||
               text::EqualsNoCase(encoding, "UTF-8") || text::EqualsNoCase(encoding, "UTF8") ||
               (width_ == 2 && (text::EqualsNoCase(encoding, big_endian_ ? "UTF-16BE" : "UTF-16LE") ||
                                text::EqualsNoCase(encoding, big_endian_ ? "UTF16BE" : "UTF16LE")));
  }
  if (followed) return true;
  std::string shown = encoding.substr(0, 40);
  for (char& ch : shown) {
    if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7E) ch = '?';
  }
  return Refuse("encoding \"" + shown + "\" is not accepted", line_);
}

bool MarkupScanner::Step(std::uint32_t c) {
  if (c == '\n') ++line_;
  switch (state_) {
    case State::kText:
      if (c == '<') state_ = State::kLt;
      break;
    case State::kLt:
      if (c == '!') {
        state_ = State::kBang;
        pending_.clear();
      } else if (c == '?') {
        state_ = State::kPi;
        after_ = State::kText;
        previous_ = 0;
        // Only the very first markup can be the XML declaration.
        in_declaration_pi_ = !seen_markup_;
        declaration_.clear();
      } else if (c == '/') {
        state_ = State::kEndTag;
      } else {
        state_ = State::kName;
        name_.clear();
        attributes_ = 0;
        tag_line_ = line_;
        seen_markup_ = true;
        return Step(c == '\n' ? ' ' : c);
      }
      seen_markup_ = true;
      break;
    case State::kBang: {
      pending_ += static_cast<char>(c < 0x80 ? c : '?');
      constexpr std::string_view kCData = "[CDATA[";
      if (pending_ == "--") {
        state_ = State::kComment;
        after_ = State::kText;
        run_ = 0;
      } else if (pending_ == kCData) {
        state_ = State::kCData;
        run_ = 0;
      } else if (pending_ != "-" && !kCData.starts_with(pending_)) {
        // A document type declaration (or a stray one in content).
        state_ = State::kDecl;
        subset_depth_ = 0;
        doctype_line_ = line_;
        recent_[0] = recent_[1] = recent_[2] = 0;
        const std::string seen = pending_;
        for (char ch : seen) {
          if (!Step(static_cast<unsigned char>(ch))) return false;
        }
        if (c == '\n') --line_;  // counted once already
      }
      break;
    }
    case State::kComment:
      if (c == '>' && run_ >= 2) {
        state_ = after_;
      } else {
        run_ = c == '-' ? run_ + 1 : 0;
      }
      break;
    case State::kCData:
      if (c == '>' && run_ >= 2) {
        state_ = State::kText;
      } else {
        run_ = c == ']' ? run_ + 1 : 0;
      }
      break;
    case State::kPi:
      if (c == '>' && previous_ == '?') {
        state_ = after_;
        if (in_declaration_pi_) {
          in_declaration_pi_ = false;
          if (!CheckDeclaredEncoding()) return false;
        }
      } else if (in_declaration_pi_ && declaration_.size() < 256) {
        declaration_ += static_cast<char>(c < 0x80 ? c : '?');
      }
      previous_ = c;
      break;
    case State::kEndTag:
      if (c == '>') state_ = State::kText;
      break;
    case State::kName:
      if (IsSpace(c) || IsQuote(c) || c == '/' || c == '>' || c == '=') {
        state_ = State::kTag;
        return Step(c == '\n' ? ' ' : c);
      }
      if (name_.size() < 64) {
        // Names go into the message as ASCII; others are not worth decoding.
        name_ += static_cast<char>(c >= 0x20 && c < 0x7F ? c : '?');
      }
      break;
    case State::kTag:
      if (c == '=') {
        if (++attributes_ > kMaxAttributes) {
          return Refuse("element <" + name_ + "> has more than " + std::to_string(kMaxAttributes) +
                            " attributes",
                        tag_line_);
        }
      } else if (IsQuote(c)) {
        state_ = State::kTagQuote;
        quote_ = c;
      } else if (c == '>') {
        state_ = State::kText;
      }
      break;
    case State::kTagQuote:
      if (c == quote_) state_ = State::kTag;
      break;
    case State::kDecl:
      // Each literal of the declaration may be an attribute's default.
      if (IsQuote(c)) {
        state_ = State::kDeclQuote;
        quote_ = c;
        previous_ = 0;
        ++declared_;
      } else if (c == '[') {
        ++subset_depth_;
      } else if (c == ']') {
        if (subset_depth_ > 0) --subset_depth_;
      } else if (c == '>' && subset_depth_ == 0) {
        state_ = State::kText;
      } else if (c == '?' && recent_[2] == '<') {
        state_ = State::kPi;
        after_ = State::kDecl;
        previous_ = 0;
        in_declaration_pi_ = false;
      } else if (c == '-' && recent_[0] == '<' && recent_[1] == '!' && recent_[2] == '-') {
        state_ = State::kComment;
        after_ = State::kDecl;
        run_ = 0;
      }
      recent_[0] = recent_[1];
      recent_[1] = recent_[2];
      recent_[2] = c;
      break;
    case State::kDeclQuote:
      // An entity value may hold start tags, its quotes and '=' written as
      // character references; each counts as an attribute it might make.
      if (c == quote_) {
        state_ = State::kDecl;
        recent_[0] = recent_[1] = recent_[2] = 0;
      } else if (c == '=' || IsQuote(c) || (c == '#' && previous_ == '&')) {
        ++declared_;
      }
      previous_ = c;
      break;
  }
  if (declared_ > kMaxAttributes) {
    return Refuse("the document type declaration declares more than " +
                      std::to_string(kMaxAttributes) + " attributes",
                  doctype_line_);
  }
  return true;
}

namespace {

// A document held in memory, read as a file.
class MemoryFile : public platform::InputFile {
 public:
  explicit MemoryFile(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  std::size_t Read(char* buffer, std::size_t n) override {
    const std::size_t k = std::min(n, bytes_.size() - at_);
    std::memcpy(buffer, bytes_.data() + at_, k);
    at_ += k;
    return k;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Hands a refusal to the handler libxml2 would give its own fatal errors on
// this thread: the guard's, which collects the reader's errors as well.
void ReportRefusal(const MarkupScanner& scanner) {
  xmlStructuredErrorFunc handler = xmlStructuredError;
  if (handler == nullptr) return;
  xmlError error{};
  error.domain = XML_FROM_PARSER;
  error.code = XML_ERR_USER_STOP;
  error.level = XML_ERR_FATAL;
  error.message = const_cast<char*>(scanner.refusal().c_str());
  error.line = scanner.line();
  handler(xmlStructuredErrorContext, &error);
}

}  // namespace

std::unique_ptr<DocumentInput> DocumentInput::InMemory(std::string_view bytes) {
  return std::make_unique<DocumentInput>(std::make_unique<MemoryFile>(bytes));
}

int DocumentInput::Read(void* self, char* buffer, int length) {
  auto* input = static_cast<DocumentInput*>(self);
  if (input->refused_ || input->failure_ || length <= 0) {
    return input->refused_ || input->failure_ ? -1 : 0;
  }
  std::size_t n = 0;
  try {
    n = input->file_->Read(buffer, static_cast<std::size_t>(length));
  } catch (...) {
    // No exception may cross libxml2's C frames.
    input->failure_ = std::current_exception();
    return -1;
  }
  // The bytes are looked at before libxml2 parses them.
  const bool accepted = n > 0 ? input->scanner_.Feed(buffer, n) : input->scanner_.Finish();
  if (!accepted) {
    input->refused_ = true;
    ReportRefusal(input->scanner_);
    return -1;
  }
  return static_cast<int>(n);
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
