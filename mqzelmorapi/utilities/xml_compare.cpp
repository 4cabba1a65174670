/*
 * Decides whether two XML documents are equivalent and, if not, where they first differ. Walk
 * drives libxml2's streaming reader over one document and hands each start, end, text and
 * entity-reference event to a Pass. The Pass keeps one frame per open element, builds that
 * element's canonical bytes, and hashes them when the element closes. Compare first runs a full
 * Pass on each document and compares the root digests. Only when they differ does Locate descend,
 * re-reading both documents once per level toward a child-index path and comparing the kept target
 * nodes.
 */
#include "utilities/xml_compare.h"

#include "utilities/xml_guard.h"

#include "platform/posix/crypto_library.h"
#include "platform/posix/xml_library.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace glimra::xml {
namespace {

// Nothing is fetched: no network, no external entity, no DTD (none of NOENT,
// DTDLOAD, DTDATTR, DTDVALID, XINCLUDE). CDATA arrives as text.
constexpr int kReaderOptions = XML_PARSE_NONET | XML_PARSE_NOCDATA;

// Expansion of internal entities may produce at most this much plus ten times
// the document's own size (counting bytes and nodes), libxml2's own ratio;
// past it the document is refused, so exponential and quadratic entity bombs
// end quickly.
constexpr std::size_t kExpansionFloor = 10u << 20;
constexpr std::size_t kExpansionRatio = 10;
// libxml2 refuses deeper entity nesting itself; this only guards our stack.
constexpr int kMaxEntityNesting = 64;

using Digest = std::array<unsigned char, 16>;  // SHA-256, first 128 bits

[[noreturn]] void RaiseNotWellFormed(const std::string& message) {
  throw XmlError(XmlError::Kind::kNotWellFormed, message);
}

// Owns one SHA-256 implementation and one digest context, reused for every call to Of; copying is
// deleted because the destructor frees both.
class Hasher {
 public:
  Hasher() : md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)), ctx_(EVP_MD_CTX_new()) {
    if (md_ == nullptr || ctx_ == nullptr) throw std::runtime_error("SHA-256 is not available");
  }
  ~Hasher() {
    EVP_MD_CTX_free(ctx_);
    EVP_MD_free(md_);
  }
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  // Re-initialises the context on each call so earlier inputs never leak into a digest, then keeps
  // only the first 16 bytes of the 32-byte result.
  Digest Of(std::string_view bytes) {
    unsigned char full[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestInit_ex2(ctx_, md_, nullptr) != 1 ||
        EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(ctx_, full, &size) != 1) {
      throw std::runtime_error("SHA-256 failed");
    }
    Digest d;
    std::memcpy(d.data(), full, d.size());
    return d;
  }

 private:
  EVP_MD* md_;
  EVP_MD_CTX* ctx_;
};

std::string_view View(const xmlChar* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

// Length-prefixed field, so that no two different field lists share bytes.
void Put(std::string& out, std::string_view field) {
  // The length goes in as eight raw bytes in host order, e.g. "ab" becomes the count 2 then
  // 'a','b'; both sides are hashed in one process, so the order matches.
  const std::uint64_t n = field.size();
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
  out.append(field);
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string QualifiedName(const xmlChar* prefix, const xmlChar* local) {
  std::string name;
  if (prefix != nullptr) {
    name = View(prefix);
    name += ':';
  }
  name += View(local);
  return name;
}

// Each canonical form starts with its kind's letter, so an element, a text and a reference never
// hash from the same bytes.
enum class Kind : char { kElement = 'E', kText = 'T', kReference = 'R' };

struct Child {
  Kind kind;
  Digest digest;
  std::string name;  // qualified element name or entity name; empty for text
  std::string tag;   // identity of an element's name under the options
};

struct Attribute {
  std::string key;  // identity of the name under the options
  std::string name;
  std::string value;
};

// One element seen whole: its name, attributes and direct children.
struct Node {
  std::string tag;
  std::string name;
  std::vector<Attribute> attributes;
  std::vector<Child> children;
};

// One reading of one document: digests every subtree bottom-up and keeps the
// element at `target` (child indices from the root) with its direct children.
class Pass {
 public:
  // An empty target makes the root the target element, which is how the full passes of Compare
  // also keep the root node for Locate.
  Pass(const CompareOptions& options, std::vector<std::size_t> target, std::size_t budget)
      : options_(options), target_(std::move(target)), budget_(budget) {}

  const Digest& root() const { return root_; }
  const Node& target_node() const { return node_; }
  // The target element has been read whole.
  bool target_done() const { return target_done_; }

  // An element is on the path when its parent is and the parent's entry in `target_` equals the
  // count of children the parent already had; that count includes text runs and references but not
  // dropped whitespace, so with target {2} the element arriving after two counted children becomes
  // the target.
  void StartElement(xmlNodePtr element) {
    // Pending text precedes this element as a sibling, so it is closed off as a child of the
    // parent first.
    FlushText();
    const std::size_t depth = depth_;
    bool on_path = true;
    if (depth > 0) {
      const Frame& parent = frames_[depth - 1];
      on_path = parent.on_path && depth - 1 < target_.size() &&
                target_[depth - 1] == parent.child_count;
    }
    // Frames are reused across siblings and only grow, so every field is reset here.
    if (frames_.size() <= depth) frames_.emplace_back();
    Frame& f = frames_[depth];
    f.bytes.clear();
    f.children.clear();
    f.child_count = 0;
    f.on_path = on_path;
    f.is_target = on_path && depth == target_.size();
    // Names are kept only for the target and its children, the only elements that messages name.
    f.keep_name = f.is_target || (depth > 0 && frames_[depth - 1].is_target);
    ++depth_;

    const xmlChar* prefix = element->ns != nullptr ? element->ns->prefix : nullptr;
    f.tag.clear();
    NameKey(f.tag, element->ns, element->name);
    if (f.keep_name) f.name = QualifiedName(prefix, element->name);

    attributes_.clear();
    for (xmlAttrPtr a = element->properties; a != nullptr; a = a->next) {
      Attribute attribute;
      NameKey(attribute.key, a->ns, a->name);
      attribute.value = AttributeValue(a);
      if (f.is_target) {
        attribute.name = QualifiedName(a->ns != nullptr ? a->ns->prefix : nullptr, a->name);
      }
      attributes_.push_back(std::move(attribute));
    }
    // Sorting by key makes attribute order irrelevant to the digest and lets AttributeDifference
    // merge two sorted lists.
    std::sort(attributes_.begin(), attributes_.end(),
              [](const Attribute& x, const Attribute& y) { return x.key < y.key; });

    // Header: 'E', the tag key, the attribute count, then each key with its length-prefixed value;
    // keys are built from Put fields, so each is self-delimiting.
    f.bytes += static_cast<char>(Kind::kElement);
    f.bytes += f.tag;
    Put(f.bytes, std::to_string(attributes_.size()));
    for (const Attribute& a : attributes_) {
      f.bytes += a.key;
      Put(f.bytes, a.value);
    }
    if (f.is_target) {
      node_.tag = f.tag;
      node_.name = f.name;
      node_.attributes = attributes_;
      node_.children.clear();
    }
  }

  void EndElement() {
    FlushText();
    Frame& f = frames_[--depth_];
    // Sorting the children's digests turns them into a multiset: the same children in any order
    // give the same bytes.
    if (options_.ignore_child_order) std::sort(f.children.begin(), f.children.end());
    Put(f.bytes, std::to_string(f.children.size()));
    for (const Digest& d : f.children) {
      f.bytes.append(reinterpret_cast<const char*>(d.data()), d.size());
    }
    // Hashing happens once all children are in, so digests build bottom-up and the root's covers
    // the whole document.
    const Digest digest = hasher_.Of(f.bytes);
    if (f.is_target) target_done_ = true;
    if (depth_ == 0) {
      root_ = digest;
    } else {
      AddChild(Kind::kElement, digest, f.keep_name ? f.name : std::string(), f.tag);
    }
  }

  // Text outside the root is ignored; pieces accumulate until the next flush, so "a ", an expanded
  // "x" and " b" become the one value "a x b".
  void AddText(std::string_view text) {
    if (depth_ > 0) text_ += text;
  }

  // An entity reference as the reader or an entity's content holds it.
  void Reference(xmlNodePtr reference) {
    xmlEntityPtr entity = EntityOf(reference);
    // Anything but an internal general entity, an undeclared one included, hashes from 'R' and its
    // name alone.
    if (entity == nullptr || entity->etype != XML_INTERNAL_GENERAL_ENTITY) {
      // Never loaded: the reference stands for itself.
      FlushText();
      Digest d = hasher_.Of(std::string(1, static_cast<char>(Kind::kReference)) +
                            std::string(View(reference->name)));
      AddChild(Kind::kReference, d, std::string(View(reference->name)), std::string());
      return;
    }
    if (++nesting_ > kMaxEntityNesting) RaiseNotWellFormed("entities nested too deeply");
    // Expanded content is replayed as if written in place, so its text merges with neighbouring
    // text and its elements become children.
    for (xmlNodePtr n = entity->children; n != nullptr; n = n->next) ExpandNode(n);
    --nesting_;
  }

 private:
  struct Frame {
    std::string bytes;  // canonical header, then the children's digests
    std::vector<Digest> children;
    std::size_t child_count = 0;
    bool on_path = false;
    bool is_target = false;
    bool keep_name = false;
    std::string tag;
    std::string name;
  };

  // Key layout: Put(namespace URI), Put(local name), then Put(prefix) unless prefixes are ignored;
  // no namespace puts an empty URI.
  void NameKey(std::string& out, xmlNsPtr ns, const xmlChar* local) const {
    Put(out, ns != nullptr ? View(ns->href) : std::string_view());
    Put(out, View(local));
    if (!options_.ignore_prefixes) {
      Put(out, ns != nullptr ? View(ns->prefix) : std::string_view());
    }
  }

  // The reader may hang the entity declaration under the reference node; otherwise it is looked up
  // by name in the document.
  static xmlEntityPtr EntityOf(xmlNodePtr reference) {
    xmlNodePtr c = reference->children;
    if (c != nullptr && c->type == XML_ENTITY_DECL) return reinterpret_cast<xmlEntityPtr>(c);
    return reference->doc != nullptr ? xmlGetDocEntity(reference->doc, reference->name) : nullptr;
  }

  // Each charge costs one more than its size, so empty texts and references still use up the
  // budget; exceeding it raises NotWellFormed.
  void Spend(std::size_t amount) {
    spent_ += amount + 1;
    if (spent_ > budget_) RaiseNotWellFormed("entity expansion exceeds the allowed amount");
  }

  // Walks a loaded entity's content tree; elements are charged by name length, text by its length.
  void ExpandNode(xmlNodePtr n) {
    switch (n->type) {
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE: {
        std::string_view s = View(n->content);
        Spend(s.size());
        AddText(s);
        break;
      }
      case XML_ELEMENT_NODE:
        Spend(View(n->name).size());
        StartElement(n);
        for (xmlNodePtr c = n->children; c != nullptr; c = c->next) ExpandNode(c);
        EndElement();
        break;
      case XML_ENTITY_REF_NODE:
        Spend(0);
        Reference(n);
        break;
      default:  // comments and processing instructions do not count
        break;
    }
  }

  // Text of an attribute with its entity references expanded.
  std::string AttributeValue(xmlAttrPtr a) {
    xmlNodePtr c = a->children;
    // Fast path: a value that is one plain text node needs no expansion.
    if (c != nullptr && c->next == nullptr && c->type == XML_TEXT_NODE) {
      return std::string(View(c->content));
    }
    std::string value;
    AppendText(value, c, 0);
    return value;
  }

  void AppendText(std::string& out, xmlNodePtr n, int nesting) {
    if (nesting > kMaxEntityNesting) RaiseNotWellFormed("entities nested too deeply");
    for (; n != nullptr; n = n->next) {
      if (n->type == XML_ENTITY_REF_NODE) {
        xmlEntityPtr entity = EntityOf(n);
        Spend(0);
        if (entity != nullptr && entity->etype == XML_INTERNAL_GENERAL_ENTITY) {
          AppendText(out, entity->children, nesting + 1);
        } else {
          // An external or undeclared entity is written back as "&name;", so it matches only the
          // same reference.
          out += '&';
          out += View(n->name);
          out += ';';
        }
      } else if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
        std::string_view s = View(n->content);
        // Text written directly in the attribute is not charged; only text that comes from an
        // expansion is.
        if (nesting > 0) Spend(s.size());
        out += s;
      }
    }
  }

  // A run made only of space, tab, CR and LF is dropped and never becomes a child, so it does not
  // shift child indices.
  void FlushText() {
    if (text_.empty()) return;
    if (std::all_of(text_.begin(), text_.end(), IsXmlSpace)) {
      text_.clear();
      return;
    }
    scratch_.clear();
    scratch_ += static_cast<char>(Kind::kText);
    scratch_ += text_;
    text_.clear();
    AddChild(Kind::kText, hasher_.Of(scratch_), std::string(), std::string());
  }

  // Needs an open element (depth_ > 0). The count raised here is what StartElement compares with
  // the target path; for the target, the child's kind, digest and names are also copied into
  // node_.
  void AddChild(Kind kind, const Digest& digest, std::string name, std::string tag) {
    Frame& parent = frames_[depth_ - 1];
    parent.children.push_back(digest);
    ++parent.child_count;
    if (parent.is_target) node_.children.push_back({kind, digest, std::move(name), std::move(tag)});
  }

  const CompareOptions& options_;
  const std::vector<std::size_t> target_;
  const std::size_t budget_;
  Hasher hasher_;
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
  std::vector<Attribute> attributes_;
  std::string text_;
  std::string scratch_;
  std::size_t spent_ = 0;
  int nesting_ = 0;
  Digest root_{};
  Node node_;
  bool target_done_ = false;
};

// Where a document comes from: a file (read through the file system) or memory.
struct Source {
  std::string path;
  std::string_view memory;
  bool in_memory = false;
  std::string label;  // names the document in error texts
  const platform::FileSystem* fs = nullptr;
};

[[noreturn]] void RaiseFileError(int error, const std::string& path) {
  // ENOENT becomes kNotFound, any other errno kUnreadable; the message is the path, ": " and
  // strerror's text.
  throw XmlError(error == ENOENT ? XmlError::Kind::kNotFound : XmlError::Kind::kUnreadable,
                 path + ": " + std::strerror(error), error, path);
}

// Opens `path` for reading; nullptr when it does not exist and that is allowed.
std::unique_ptr<platform::InputFile> OpenDocument(const platform::FileSystem& fs,
                                                  const std::string& path, bool missing_ok) {
  int error = 0;
  auto file = fs.TryOpenForReading(path, error);
  // Only a missing file is forgiven, and only with missing_ok; any other failure raises.
  if (file == nullptr && !(error == ENOENT && missing_ok)) RaiseFileError(error, path);
  return file;
}

struct ReaderErrors {
  std::string label;  // the document's name when libxml2 gives none
  std::string first;
  static void Collect(void* self, xmlErrorPtr error) {
    auto* errors = static_cast<ReaderErrors*>(self);
    // Fatal errors break well-formedness, and so do namespace and input errors;
    // the rest (an undeclared entity under an unread external subset) are validity matters.
    if (error == nullptr || !errors->first.empty()) return;
    if (error->level != XML_ERR_FATAL &&
        !(error->level == XML_ERR_ERROR &&
          (error->domain == XML_FROM_NAMESPACE || error->domain == XML_FROM_IO))) {
      return;
    }
    std::string message = error->message != nullptr ? OneLine(error->message) : "not well-formed";
    // Message form "file:line: text", with the label standing in when libxml2 names no file.
    errors->first = (error->file != nullptr ? std::string(error->file) : errors->label) +
                    ":" + std::to_string(error->line) + ": " + message;
  }
};

// Reads `source` once into `pass`; stops early when only the target is wanted.
void Walk(const Source& source, Pass& pass, bool stop_after_target) {
  ReaderErrors errors{source.label, {}};
  // The guard lives for the whole read, routing libxml2's errors to `errors` and its loads to
  // `source.fs`.
  LibxmlGuard guard(ReaderErrors::Collect, &errors, source.fs);
  // Memory too goes through DocumentInput: its scanner is what keeps a
  // document from costing libxml2 quadratic time.
  std::unique_ptr<DocumentInput> file =
      source.in_memory
          ? DocumentInput::InMemory(source.memory)
          : std::make_unique<DocumentInput>(OpenDocument(*source.fs, source.path, false));
  const std::string& url = source.in_memory ? source.label : source.path;
  xmlTextReaderPtr reader = xmlReaderForIO(DocumentInput::Read, DocumentInput::Close, file.get(),
                                           url.c_str(), nullptr, kReaderOptions);
  if (reader == nullptr) throw std::runtime_error("cannot create an XML reader");
  // Declared after `file` and `guard`, the reader is freed before them, since it still refers to
  // `file`.
  std::unique_ptr<xmlTextReader, void (*)(xmlTextReaderPtr)> owner(reader, xmlFreeTextReader);
  xmlTextReaderSetStructuredErrorHandler(reader, ReaderErrors::Collect, &errors);

  int status;
  while ((status = xmlTextReaderRead(reader)) == 1 && errors.first.empty()) {
    switch (xmlTextReaderNodeType(reader)) {
      case XML_READER_TYPE_ELEMENT: {
        // A self-closing element has no end event, so it is closed right after it opens.
        const bool empty = xmlTextReaderIsEmptyElement(reader) == 1;
        pass.StartElement(xmlTextReaderCurrentNode(reader));
        if (empty) pass.EndElement();
        break;
      }
      case XML_READER_TYPE_END_ELEMENT:
        pass.EndElement();
        break;
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_CDATA:
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        pass.AddText(View(xmlTextReaderConstValue(reader)));
        break;
      case XML_READER_TYPE_ENTITY_REFERENCE:
        pass.Reference(xmlTextReaderCurrentNode(reader));
        break;
      default:  // prolog, comments, processing instructions
        break;
    }
    // Only Locate asks to stop early, and only after both full passes have read the documents
    // without error.
    if (stop_after_target && pass.target_done()) return;
  }
  // A read the file system refused is its error, not the document's.
  file->RethrowReadFailure();
  if (!errors.first.empty()) RaiseNotWellFormed(errors.first);
  if (status < 0) RaiseNotWellFormed(source.label + ": not well-formed");
}

// E.g. a 1 MiB document may expand to 10 MiB + 10 MiB = 20 MiB of charged units.
std::size_t ExpansionBudget(std::size_t document_size) {
  return kExpansionFloor + kExpansionRatio * document_size;
}

// Step label of child `i` among `children`: "db:item[3]", "text()[2]", "&name;".
std::string StepOf(const std::vector<Child>& children, std::size_t i) {
  const Child& c = children[i];
  if (c.kind == Kind::kReference) return "&" + c.name + ";";
  auto same = [&](const Child& o) {
    return o.kind == c.kind && (c.kind != Kind::kElement || o.name == c.name);
  };
  const auto position = std::count_if(children.begin(), children.begin() + static_cast<long>(i) + 1, same);
  const auto total = std::count_if(children.begin(), children.end(), same);
  std::string step = c.kind == Kind::kElement ? c.name : "text()";
  if (total > 1) step += "[" + std::to_string(position) + "]";
  return step;
}

const char* KindWord(Kind kind) {
  switch (kind) {
    case Kind::kElement:
      return "element";
    case Kind::kText:
      return "text";
    case Kind::kReference:
      return "entity reference";
  }
  return "node";
}

// What differs in the attributes of two elements of the same name, or empty.
std::string AttributeDifference(const Node& a, const Node& b, const std::string& here) {
  // Both lists are sorted by key, so one merge walk finds the first one-sided key or differing
  // value: {id, kind} against {id} reports kind as only in the first document.
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.attributes.size() || j < b.attributes.size()) {
    if (j == b.attributes.size() ||
        (i < a.attributes.size() && a.attributes[i].key < b.attributes[j].key)) {
      return here + "/@" + a.attributes[i].name + ": attribute only in the first document";
    }
    if (i == a.attributes.size() || b.attributes[j].key < a.attributes[i].key) {
      return here + "/@" + b.attributes[j].name + ": attribute only in the second document";
    }
    if (a.attributes[i].value != b.attributes[j].value) {
      return here + "/@" + a.attributes[i].name + ": attribute value differs";
    }
    ++i;
    ++j;
  }
  return std::string();
}

struct Step {
  // Set when both sides have an element child of the same tag to descend into; otherwise `report`
  // holds the final message.
  std::optional<std::pair<std::size_t, std::size_t>> descend;  // child of a, child of b
  std::string report;
};

Step ChildDifference(const Node& a, const Node& b, const std::string& here, bool ignore_order) {
  auto at = [&](const Node& n, std::size_t i) { return here + "/" + StepOf(n.children, i); };
  auto only = [&](const Node& n, std::size_t i, const char* which) {
    return Step{std::nullopt, at(n, i) + ": " + KindWord(n.children[i].kind) + " only in the " +
                                  which + " document"};
  };
  auto same_tag = [&](std::size_t i, std::size_t j) {
    return a.children[i].kind == Kind::kElement && b.children[j].kind == Kind::kElement &&
           a.children[i].tag == b.children[j].tag;
  };
  auto both_text = [&](std::size_t i, std::size_t j) {
    return a.children[i].kind == Kind::kText && b.children[j].kind == Kind::kText;
  };

  // In order: skip the leading children with equal digests, then judge the first mismatched pair.
  if (!ignore_order) {
    std::size_t i = 0;
    while (i < a.children.size() && i < b.children.size() &&
           a.children[i].digest == b.children[i].digest) {
      ++i;
    }
    if (i < a.children.size() && i < b.children.size()) {
      // Same element tag on both sides: the difference lies inside, so descend.
      if (same_tag(i, i)) return Step{std::make_pair(i, i), std::string()};
      if (both_text(i, i)) return Step{std::nullopt, at(a, i) + ": text differs"};
      return Step{std::nullopt,
                  at(a, i) + ": the second document has " + StepOf(b.children, i) + " here"};
    }
    // One side is a prefix of the other: its first extra child is reported.
    if (i < a.children.size()) return only(a, i, "first");
    if (i < b.children.size()) return only(b, i, "second");
    return Step{std::nullopt, here + ": differs"};
  }

  // Children of one side that the other side's multiset does not cover.
  auto unmatched = [](const Node& x, const Node& y) {
    // Multiset difference by digest: a = {X, X, Y} against b = {X, Z} leaves the second X and Y of
    // a, and Z of b.
    std::map<Digest, int> count;
    for (const Child& c : y.children) ++count[c.digest];
    std::vector<std::size_t> left;
    for (std::size_t i = 0; i < x.children.size(); ++i) {
      int& n = count[x.children[i].digest];
      if (n > 0) {
        --n;
      } else {
        left.push_back(i);
      }
    }
    return left;
  };
  const std::vector<std::size_t> a_only = unmatched(a, b);
  const std::vector<std::size_t> b_only = unmatched(b, a);
  // Pairs are tried in a-order, then b-order; the first same-tag pair is descended into.
  for (std::size_t i : a_only) {
    for (std::size_t j : b_only) {
      if (same_tag(i, j)) return Step{std::make_pair(i, j), std::string()};
      if (both_text(i, j)) return Step{std::nullopt, at(a, i) + ": text differs"};
    }
  }
  if (!a_only.empty()) return only(a, a_only.front(), "first");
  if (!b_only.empty()) return only(b, b_only.front(), "second");
  return Step{std::nullopt, here + ": differs"};
}

// Walks down from the roots, one pass per level, to the first difference.
std::string Locate(const Source& a, std::size_t a_size, const Source& b, std::size_t b_size,
                   const CompareOptions& options, Node na, Node nb) {
  std::vector<std::size_t> a_path;
  std::vector<std::size_t> b_path;
  std::string here = "/" + na.name;
  if (na.tag != nb.tag) return here + ": root element differs from /" + nb.name;
  for (;;) {
    std::string attributes = AttributeDifference(na, nb, here);
    if (!attributes.empty()) return attributes;
    Step step = ChildDifference(na, nb, here, options.ignore_child_order);
    if (!step.descend) return step.report;
    // The path text uses the first document's step; the second document's index may differ when
    // order is ignored.
    here += "/" + StepOf(na.children, step.descend->first);
    a_path.push_back(step.descend->first);
    b_path.push_back(step.descend->second);
    // Each level re-reads both documents from the start up to the new target, so a difference at
    // depth d costs d more passes per document.
    Pass pa(options, a_path, ExpansionBudget(a_size));
    Walk(a, pa, true);
    Pass pb(options, b_path, ExpansionBudget(b_size));
    Walk(b, pb, true);
    na = pa.target_node();
    nb = pb.target_node();
  }
}

CompareResult Compare(const Source& a, std::size_t a_size, const Source& b, std::size_t b_size,
                      const CompareOptions& options) {
  Pass pa(options, {}, ExpansionBudget(a_size));
  Walk(a, pa, false);
  Pass pb(options, {}, ExpansionBudget(b_size));
  Walk(b, pb, false);
  if (pa.root() == pb.root()) return CompareResult{true, std::string()};
  return CompareResult{false, Locate(a, a_size, b, b_size, options, pa.target_node(), pb.target_node())};
}

}  // namespace

CompareResult CompareFiles(const platform::FileSystem& fs, const std::string& first,
                           const std::string& second, const CompareOptions& options) {
  // Both files are opened before any parsing, so a missing second file raises even when the first
  // is missing; these handles only give sizes and existence, since Walk opens each path again.
  const auto a = OpenDocument(fs, first, true);
  const auto b = OpenDocument(fs, second, false);
  if (!a) {
    // Still read the second whole, so that an unusable baseline is an error.
    Source sb{second, {}, false, second, &fs};
    Pass pb(options, {}, ExpansionBudget(b->Size()));
    Walk(sb, pb, false);
    return CompareResult{false, first + ": first document does not exist"};
  }
  return Compare(Source{first, {}, false, first, &fs}, a->Size(),
                 Source{second, {}, false, second, &fs}, b->Size(), options);
}

CompareResult CompareMemory(std::string_view first, std::string_view second,
                            const CompareOptions& options) {
  // The labels "first" and "second" name the documents in error texts and serve as the reader's
  // URL.
  return Compare(Source{{}, first, true, "first", nullptr}, first.size(),
                 Source{{}, second, true, "second", nullptr}, second.size(), options);
}

}  // namespace glimra::xml
