// zelmor-receiver: a stand-in of the reporting service on 127.0.0.1.
//
//   zelmor-receiver [--port N] [--answer TEXT] [--status CODE] [--log FILE] [--media-dir DIR]
//                   [--max-body BYTES] [--refuse-until SECONDS] [--quiet]
//
// Prints "listening on http://127.0.0.1:PORT" first (port 0 picks a free
// one), then one line per request; stops on SIGINT or SIGTERM. Its limits
// (request deadline, header size, connections) are the library's defaults,
// listed in the --help footer.
#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "tools/receiver/receiver.h"

int main(int argc, char** argv) {
  CLI::App app{"Stand-in of the reporting service on 127.0.0.1"};
  int port = 0;
  bool quiet = false;
  std::string log_file, media_dir;
  glimra::receiver::ReceiverOptions options;
  app.add_option("--port", port, "port to listen on; 0 picks a free one")->check(CLI::Range(0, 65535));
  app.add_option("--answer", options.answer, "text every request is answered with")
      ->capture_default_str();
  app.add_option("--status", options.status, "HTTP status of the answers")
      ->check(CLI::Range(100, 599))
      ->capture_default_str();
  app.add_option("--log", log_file, "append every request to FILE as one JSON line");
  app.add_option("--media-dir", media_dir,
                 "write reassembled pictures into DIR (created with its parents if missing)");
  app.add_option("--max-body", options.max_body, "largest request body accepted (larger: 413)")
      ->capture_default_str();
  int refuse_seconds = 0;
  app.add_option("--refuse-until", refuse_seconds,
                 "refuse every report (answer FALSE, keep nothing) for SECONDS after start")
      ->check(CLI::Range(0, 86400 * 365));
  app.add_flag("--quiet", quiet, "print no line per request");
  {
    using glimra::receiver::kMaxHeadBytes;
    using glimra::receiver::kMaxHeaderFields;
    const glimra::receiver::ReceiverOptions defaults;
    auto seconds = [](std::chrono::milliseconds ms) { return std::to_string(ms.count() / 1000); };
    app.footer("Limits: a request must arrive whole within " + seconds(defaults.request_deadline) +
               " s (else 408); a request head may have at most " + std::to_string(kMaxHeaderFields) +
               " header fields and " + std::to_string(kMaxHeadBytes / 1024) +
               " KiB (else 431); idle connections are closed after " + seconds(defaults.idle_timeout) +
               " s; up to " + std::to_string(defaults.max_connections) +
               " requests are served at once. Requests are printed and logged, not kept.");
  }
  CLI11_PARSE(app, argc, argv);
  if (!log_file.empty()) options.log_file = log_file;
  if (!media_dir.empty()) {
    // A folder named for the pictures is made, not demanded: the first run needs no mkdir.
    std::error_code ec;
    std::filesystem::create_directories(media_dir, ec);
    if (ec || !std::filesystem::is_directory(media_dir, ec)) {
      std::cerr << "zelmor-receiver: --media-dir " << media_dir << ": "
                << (ec ? ec.message() : std::string("not a directory")) << '\n';
      return 1;
    }
    options.media_dir = media_dir;
  }
  if (!quiet) options.print = &std::cout;
  // Requests are printed and logged as they come; nothing here asks for them later.
  options.keep = 0;
  options.refuse_for = std::chrono::seconds(refuse_seconds);

  // Signals are taken by sigwait below, never by a handler on a serving thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  glimra::receiver::Receiver receiver(options);
  try {
    receiver.Start(port);
  } catch (const std::exception& e) {
    std::cerr << "zelmor-receiver: " << e.what() << '\n';
    return 1;
  }
  std::cout << "listening on " << receiver.BaseUrl() << std::endl;
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  receiver.Stop();
  return 0;
}
