#include "platform/platform.h"

#include "platform/posix/curl_downloader.h"
#include "platform/posix/curl_http_client.h"
#include "platform/posix/posix_clock.h"
#include "platform/posix/posix_environment.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/posix_ini_store.h"
#include "platform/posix/posix_registry_store.h"
#include "platform/posix/posix_sleeper.h"
#include "platform/posix/proc_process_table.h"
#include "platform/posix/x11_screen_capturer.h"

namespace glimra::platform {

Platform Platform::Posix() {
  Platform p;
  p.environment = NewPosixEnvironment();
  p.clock = NewPosixClock();
  p.sleeper = NewPosixSleeper();
  p.file_system = NewPosixFileSystem();
  p.ini = NewPosixIniStore();
  p.downloader = NewCurlDownloader();
  p.http = NewCurlHttpClient();
  p.screen = NewX11ScreenCapturer();
  p.processes = NewProcProcessTable();
  p.launcher = NewPosixLauncher();
  p.database = NewDatabaseConnector();
  p.registry = NewPosixRegistryStore();
  return p;
}

}  // namespace glimra::platform
