// An agent profile whose reporting service is a real receiver on 127.0.0.1:
// objects on the POSIX platform (virtual pauses, steered clock, chosen
// identity) send to it, and tests read what it got and what the INI files hold.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/mqzelmorapi/core/object_fixture.h"
#include "tools/receiver/receiver.h"

namespace glimra::testing {

class ServiceTest : public ObjectTest {
 protected:
  ServiceTest() {
    platform.environment->vars["COMPUTERNAME"] = "monitor01";
    receiver.Start();
    auto first = NewObject();  // lays out the profile and the default settings
    Setting("sZelmorServiceURL", receiver.BaseUrl() + "/");
    Setting("sZMONToken", "zmon-S3CRET");
    Setting("sZRToken", "zr-S3CRET");
  }

  void Setting(const std::string& key, const std::string& value) {
    ASSERT_TRUE(Ini().Write(ConfigFile(), "setting", key, value));
  }
  std::string Read(const std::string& file, const std::string& section, const std::string& key) {
    return Ini().Read(file, section, key);
  }
  std::string Config(const std::string& section, const std::string& key) {
    return Read(ConfigFile(), section, key);
  }
  std::string Wexa(const std::string& section, const std::string& key) {
    return Read(Zelmor("wexa.ini"), section, key);
  }
  platform::IniStore& Ini() { return *ini_; }

  // Requests the receiver got on `path`.
  std::vector<receiver::ReceivedRequest> Got(const std::string& path) {
    std::vector<receiver::ReceivedRequest> out;
    for (auto& r : receiver.Requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  static std::string Value(const receiver::ReceivedRequest& r, const std::string& key) {
    for (const auto& [k, v] : r.pairs) {
      if (k == key) return v;
    }
    return "(absent)";
  }
  static std::vector<std::string> Keys(const receiver::ReceivedRequest& r) {
    std::vector<std::string> keys;
    for (const auto& kv : r.pairs) keys.push_back(kv.first);
    return keys;
  }

  receiver::Receiver receiver{receiver::ReceiverOptions{}};

 private:
  std::shared_ptr<platform::IniStore> ini_ = platform::Platform::Posix().ini;
};

}  // namespace glimra::testing
