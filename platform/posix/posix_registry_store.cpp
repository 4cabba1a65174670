/*
 * Implements RegistryStore over one text file per store, with RegDocument doing the parsing and
 * formatting. Reads load and parse the whole file without a lock. Every change goes through
 * Change, which parses the current text under the file lock, applies an edit and writes the
 * formatted document only when the edit reports a change. Results are invalid parameter for bad
 * paths or names, not found for missing keys, and success otherwise.
 */
#include "platform/posix/posix_registry_store.h"

#include <string>

#include "platform/posix/locked_file.h"
#include "platform/reg_file.h"

namespace glimra::platform {
namespace {

// Owner read and write only, passed to each locked update.
constexpr mode_t kStoreMode = 0600;

class PosixRegistryStore final : public RegistryStore {
 public:
  long OpenKey(std::string_view file, RegistryRoot root, std::string_view path) override {
    if (!RegDocument::ValidPath(path)) return kRegInvalidParameter;
    RegDocument doc = Load(file);
    // An empty path names the root, which counts as present even in a missing or empty store.
    return path.empty() || doc.Find(root, path) ? kRegSuccess : kRegNotFound;
  }

  long CreateKey(std::string_view file, RegistryRoot root, std::string_view path) override {
    if (!RegDocument::ValidPath(path)) return kRegInvalidParameter;
    if (path.empty()) return kRegSuccess;  // a root always exists
    return Change(file, [&](RegDocument& doc) {
      // An existing key leaves the file unwritten and still reports success.
      if (doc.Find(root, path)) return false;
      doc.Create(root, path);
      return true;
    });
  }

  long SetValue(std::string_view file, RegistryRoot root, std::string_view path,
                std::string_view name, const RegistryValue& value) override {
    if (!RegDocument::ValidPath(path) || !RegDocument::ValidValueName(name)) {
      return kRegInvalidParameter;
    }
    long status = kRegSuccess;
    Change(file, [&](RegDocument& doc) {
      // An empty path sets the value on the root, creating it if needed; any other key must
      // already exist.
      RegDocument::Key* key = path.empty() ? &doc.Create(root, path) : doc.Find(root, path);
      if (key == nullptr) {
        status = kRegNotFound;
        return false;
      }
      RegDocument::SetValue(*key, name, value);
      return true;
    });
    // status is set inside the edit, so it is read only after Change returns.
    return status;
  }

  long QueryValue(std::string_view file, RegistryRoot root, std::string_view path,
                  std::string_view name, RegistryValue& value) override {
    if (!RegDocument::ValidPath(path)) return kRegInvalidParameter;
    RegDocument doc = Load(file);
    RegDocument::Key* key = doc.Find(root, path);
    const RegistryValue* found = key ? RegDocument::FindValue(*key, name) : nullptr;
    if (found == nullptr) return kRegNotFound;
    value = *found;
    return kRegSuccess;
  }

 private:
  static RegDocument Parse(const std::optional<std::string>& text, std::string_view file) {
    // A missing file parses as an empty document.
    return text ? RegDocument::Parse(*text, file) : RegDocument();
  }

  static RegDocument Load(std::string_view file) {
    return Parse(ReadWholeFile(std::string(file)), file);
  }

  // Applies `change` to the current store under the lock; it returns whether
  // there is anything to write. A damaged store raises before anything is written.
  template <class Fn>
  static long Change(std::string_view file, Fn&& change) {
    UpdateFileLocked(std::string(file), kStoreMode,
                     [&](const std::optional<std::string>& text) -> std::optional<std::string> {
                       RegDocument doc = Parse(text, file);
                       if (!change(doc)) return std::nullopt;
                       return doc.Format();
                     });
    return kRegSuccess;
  }
};

}  // namespace

std::unique_ptr<RegistryStore> NewPosixRegistryStore() {
  return std::make_unique<PosixRegistryStore>();
}

}  // namespace glimra::platform
