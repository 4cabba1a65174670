// Everything one GlimraTest object carries from call to call: its 27 public
// text properties and the private fields the subsystems share. Services get a
// reference to it; nothing of it is shared between objects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/database.h"

namespace glimra::zelmor {

struct ObjectState {
  // Public properties, in slot order.
  std::string sSERIAL_ID;
  std::string dStop2;
  std::string wexafile;
  std::string sPerformanceCounterName;
  std::string sComputerName;
  std::string sRunAgainError;
  std::string sDSNDBCon;
  std::string sLogDBUser;
  std::string sPassDBUser;
  std::string sGlimraIniPath;
  std::string slocalconfigfile;
  std::string slocalUserConfigfile;
  std::string slocalvideoexe;
  std::string slogurl;
  std::string sTempFilePath2Email;
  std::string slocalkrvscreen;
  std::string sSendAgentImage;
  std::string sAgentWEXAUserName;
  std::string sZelmorConnectionType;
  std::string sZelmorToken;
  std::string sZelmorInstance;
  std::string sDevMode;
  std::string sLocalWEXAVideo;
  std::string sZMONToken;
  std::string sZRToken;
  std::string sUTCConfigVal;
  std::string sResetResponseOnFail;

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
