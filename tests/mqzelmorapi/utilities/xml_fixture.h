// What the tests of the XML library and of the XML checks share: a schema,
// a writer of documents into a folder, and a fixture with a scratch folder and
// the file system the library reads through.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/posix/posix_file_system.h"
#include "tests/support/temp_dir.h"

namespace glimra::testing {

// Root `r` in namespace urn:t holding one or more `a` of type xs:int.
inline constexpr const char* kXmlSchema = R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
    targetNamespace="urn:t" xmlns="urn:t" elementFormDefault="qualified">
  <xs:element name="r"><xs:complexType><xs:sequence>
    <xs:element name="a" type="xs:int" maxOccurs="unbounded"/>
  </xs:sequence></xs:complexType></xs:element>
</xs:schema>)";

// Writes `content` to `folder`/`name`, creating the folders between; returns its path.
inline std::string WriteDocument(const std::filesystem::path& folder, const std::string& name,
                                 const std::string& content) {
  const std::filesystem::path path = folder / name;
  std::filesystem::create_directories(path.parent_path());
  WriteFile(path.string(), content);
  return path.string();
}

class XmlFilesTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& content) {
    return WriteDocument(dir.path(), name, content);
  }

  TempDir dir;
  std::shared_ptr<platform::FileSystem> fs{platform::NewPosixFileSystem()};
};

}  // namespace glimra::testing
