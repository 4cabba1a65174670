// Everything one GlimraTest object carries from call to call: its 27 public
// text properties and the private fields the subsystems share. Services get a
// reference to it; nothing of it is shared between objects. What one service
// hands another within a call goes as a value instead (a Transaction to the
// upload, a ResultReport to the registration), not through these fields.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/database.h"

// The 27 published text properties in slot order: the one list of them.
// ObjectState holds each as a field; the member table publishes each.
#define GLIMRA_PROPERTIES(X) X(sSERIAL_ID) X(dStop2) X(wexafile) X(sPerformanceCounterName) \
  X(sComputerName) X(sRunAgainError) X(sDSNDBCon) X(sLogDBUser) X(sPassDBUser) X(sGlimraIniPath) \
  X(slocalconfigfile) X(slocalUserConfigfile) X(slocalvideoexe) X(slogurl) \
  X(sTempFilePath2Email) X(slocalkrvscreen) X(sSendAgentImage) X(sAgentWEXAUserName) \
  X(sZelmorConnectionType) X(sZelmorToken) X(sZelmorInstance) X(sDevMode) X(sLocalWEXAVideo) \
  X(sZMONToken) X(sZRToken) X(sUTCConfigVal) X(sResetResponseOnFail)

namespace glimra::zelmor {

struct ObjectState {
  // Public properties.
#define GLIMRA_PROPERTY_FIELD(name) std::string name;
  GLIMRA_PROPERTIES(GLIMRA_PROPERTY_FIELD)
#undef GLIMRA_PROPERTY_FIELD

  // Private fields.
  std::string mAgentName;        // upper case; fixed at start-up
  std::string mProfileFolder;    // root of the per-user files
  std::string mTestContextFile;  // file of the running test's context
  std::int16_t mDbKind = 0;      // 0 = no connection attempted yet
  // The results database; absent until the first attempt, and after a failed one.
  std::unique_ptr<platform::DatabaseConnection> mConnection;
  std::string mUpdateZelmor;     // "1" when transactions are uploaded
  std::string mScreenshotFolder;  // ends with '/'; empty until loaded
  std::string mBendFilesFolder;   // ends with '/'; empty until loaded
};

}  // namespace glimra::zelmor
