#include "platform/platform.h"

#include "platform/posix/curl_downloader.h"
#include "platform/posix/posix_clock.h"
#include "platform/posix/posix_environment.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/posix_ini_store.h"
#include "platform/posix/posix_sleeper.h"

namespace glimra::platform {

Platform Platform::Posix() {
  Platform p;
  p.environment = NewPosixEnvironment();
  p.clock = NewPosixClock();
  p.sleeper = NewPosixSleeper();
  p.file_system = NewPosixFileSystem();
  p.ini = NewPosixIniStore();
  p.downloader = NewCurlDownloader();
  p.database = NewDatabaseConnector();
  return p;
}

}  // namespace glimra::platform
