// File and folder chores for scripts: wait for a file, copy, move, rename and
// delete files, empty or remove folders, check existence, search a text file
// for a line, take the name part of a path. None of them raises: each turns
// what happens into its small result code (-1, or "ERR#001", for a trapped error).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "automation/variant.h"
#include "core/object_state.h"
#include "platform/platform.h"

namespace glimra::zelmor {

class Files {
 public:
  Files(ObjectState& state, const platform::Platform& platform);

  // 1 found, 0 not found after `tests` pauses, -1 a count or pause below 1.
  [[nodiscard]] std::int16_t WaitForFile(std::string sDirectory, std::string sFileToFind,
                                         std::int16_t iNumberOfTests, std::int16_t& iWaitInSeconds);
  // 1 deleted (also read-only), 0 empty name or no such file, -1 error.
  [[nodiscard]] std::int16_t DeleteFile(automation::Variant& sfile);
  // Never replaces: 1 moved, -2 moved but not found afterwards, 0 a name empty
  // or no such source, -5 one file under both names, -1 error (an existing
  // destination among them).
  [[nodiscard]] std::int16_t MoveFile(automation::Variant& sFileSrc, automation::Variant& sFileDst);
  // Overwrites: 1 copied, -6 copied but not found, 0 no such source, -3 empty
  // destination, -4 empty source, -5 one file under both names, -1 error.
  [[nodiscard]] std::int16_t CopyFile(automation::Variant& sFileSrc, automation::Variant& sFileDst);
  // MoveFile's codes; replaces an existing destination unless it is read-only.
  [[nodiscard]] std::int16_t RenameFile(automation::Variant& sFileSrc,
                                        automation::Variant& sFileDst);
  // 1 all files directly in the folder deleted, 0 empty name or no such
  // folder, -1 error (every deletable file is deleted nevertheless) or the root.
  [[nodiscard]] std::int16_t DeleteAllFiles(automation::Variant& sFolderSpec);
  // True when the folder existed and is gone without any error. False, and
  // nothing deleted, for the root, the working folder and the folders above
  // it, however spelled; a link ("link", "link/", "link/.") loses the link only.
  [[nodiscard]] bool KillFolder(std::string FullPath);
  // 1 a line matches (rules in files.cpp), 0 none, -1 error.
  std::int16_t SearchFileString(std::string sFile1, std::string sStrSearchItem,
                                std::int16_t iCaseSens, std::int16_t iExactStringMatch);
  // 1 exists, 2 created (one level), 0 missing, -1 error.
  [[nodiscard]] std::int16_t VerifyFolderExists(std::string sSrcFolder,
                                                std::int16_t& iCreateMissingFolder);
  // 1 exists, 0 not, -1 error.
  std::int16_t VerifyFileExists(std::string& sSrcFile);
  // Copies over the destination without checks: 1 destination present, 0 not, -1 error.
  [[nodiscard]] std::int16_t GenerateFileCopy(std::string& sSrcFile, std::string& sDesFile);
  // The part after the last '/'; empty without any '/'; "ERR#001" on an error.
  std::string NameFromFullPath(std::string& sFullPath);

  // True when both paths name one file: the same lexically normal text, or
  // the same existing file (device and inode). Never raises.
  bool OneFile(std::string_view a, std::string_view b) const;

  // The object's file system, which services reading files through `Files&`
  // (the XML checks) use too.
  platform::FileSystem& fs() const { return *platform_.file_system; }

 private:
  // MoveFile, or with `replace` RenameFile: an existing destination is
  // deleted first, unless it is read-only.
  [[nodiscard]] std::int16_t Move(const automation::Variant& from, const automation::Variant& to,
                                  bool replace);

  ObjectState& state_;
  const platform::Platform& platform_;
};

}  // namespace glimra::zelmor
