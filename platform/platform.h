// The bundle of OS services handed to an object at creation. Production code
// uses Posix(); tests replace single members with fakes.
#pragma once

#include <memory>

#include "platform/clock.h"
#include "platform/database.h"
#include "platform/downloader.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/http_client.h"
#include "platform/ini_store.h"
#include "platform/journal.h"
#include "platform/registry_store.h"
#include "platform/launcher.h"
#include "platform/process_table.h"
#include "platform/screen_capturer.h"
#include "platform/sleeper.h"

namespace glimra::platform {

struct Platform {
  std::shared_ptr<Environment> environment;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Sleeper> sleeper;
  std::shared_ptr<FileSystem> file_system;
  std::shared_ptr<IniStore> ini;
  std::shared_ptr<Downloader> downloader;
  std::shared_ptr<RegistryStore> registry;
  std::shared_ptr<HttpClient> http;
  std::shared_ptr<ScreenCapturer> screen;
  std::shared_ptr<ProcessTable> processes;
  std::shared_ptr<Launcher> launcher;
  std::shared_ptr<DatabaseConnector> database;
  std::shared_ptr<JournalOpener> journals;

  static Platform Posix();
};

}  // namespace glimra::platform
