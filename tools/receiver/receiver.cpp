#include "tools/receiver/receiver.h"

#include "mqzelmorapi/reporting/service_paths.h"

#include <openssl/evp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <list>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "automation/ascii.h"
#include "text/text.h"

namespace glimra::receiver {
namespace {

// Longest wait for a client's next bytes (or for it to take ours).
constexpr std::chrono::seconds kTimeout{5};
// Connections served at once; further ones wait for a thread to come free.
constexpr std::size_t kMaxConnections = 256;
// A thread with nothing to do for this long ends.
constexpr std::chrono::seconds kIdleThreadLife{10};

// Serves each connection on a thread of its own, up to a limit, so that an
// idle or slow client holds only its own thread (a fixed pool of a few would
// let a handful of them stall everybody). Threads are made as connections
// come and end after a while without work.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::size_t limit) : limit_(limit) {}

  void enqueue(std::function<void()> job) override {
    std::list<std::thread> ended;
    {
      std::lock_guard lock(mutex_);
      ended.splice(ended.end(), ended_);
      jobs_.push_back(std::move(job));
      if (jobs_.size() > idle_ && running_.size() < limit_) {
        // The new thread waits for this lock before it looks at its own entry.
        auto self = running_.emplace(running_.end());
        *self = std::thread([this, self] { Work(self); });
      }
    }
    work_.notify_one();
    for (auto& thread : ended) thread.join();
  }

  void shutdown() override {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_.notify_all();
    // Jobs still waiting are served first, as the threads take them before they end.
    all_ended_.wait(lock, [this] { return running_.empty(); });
    std::list<std::thread> ended = std::move(ended_);
    lock.unlock();
    for (auto& thread : ended) thread.join();
  }

 private:
  void Work(std::list<std::thread>::iterator self) {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      work_.wait_for(lock, kIdleThreadLife, [this] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (jobs_.empty()) break;  // stopping, or idle too long
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
    // Joined by the next enqueue or by shutdown.
    ended_.splice(ended_.end(), running_, self);
    if (running_.empty()) all_ended_.notify_all();
  }

  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable work_, all_ended_;
  std::list<std::function<void()>> jobs_;
  std::list<std::thread> running_, ended_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

constexpr std::string_view kMediaPrefix = "data:image/png;base64,";
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kPngEnd = std::string_view("\0\0\0\0IEND\xae\x42\x60\x82", 12);

using text::HexValue;

std::string Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      c = static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    }
    out += c;
  }
  return out;
}

bool IsToken(std::string_view key) { return automation::EqualsNoCase(key, "TOKEN"); }

std::string Value(const Pairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (automation::EqualsNoCase(k, key)) return v;
  }
  return {};
}

// Standard base64 without line breaks; nullopt when it is not.
std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::string Clock() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
  return buf;
}

std::string UtcStamp() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buf;
}

// A value as an operator reads it: quoted when it has spaces or is empty,
// long ones (picture pieces) cut short.
std::string Readable(const std::string& value) {
  const bool quote = value.empty() || value.find_first_of(" \"\t") != std::string::npos;
  std::string shown = value;
  if (shown.size() > 60) shown = shown.substr(0, 24) + "...(" + std::to_string(value.size()) + " chars)";
  if (!quote) return shown;
  return nlohmann::json(shown).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The name a picture upload is saved under; nullopt for other paths.
std::optional<std::string> PictureName(const ReceivedRequest& request) {
  if (request.path == zelmor::service_path::kMedia) return Value(request.pairs, "PID") + ".png";
  if (request.path == zelmor::service_path::kMediaHistory) {
    return "history-" + Value(request.pairs, "PID") + "-" + Value(request.pairs, "IMGNUM") + ".png";
  }
  return std::nullopt;
}

// One plain file inside the media folder: no separator, no hidden or dot name,
// and no NUL, which would cut the name short at the system call.
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name[0] != '.' &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

void Refuse(httplib::Response& response, int status, const std::string& why) {
  response.status = status;
  response.set_content(why, "text/plain");
  // The rest of a refused request may still be on its way; it is not read.
  response.set_header("Connection", "close");
}

}  // namespace

Pairs DecodeQuery(std::string_view query) {
  Pairs pairs;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(Decode(item), "");
    } else {
      pairs.emplace_back(Decode(item.substr(0, eq)), Decode(item.substr(eq + 1)));
    }
  }
  return pairs;
}

std::string Masked(const Pairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += ' ';
    out += key + "=" + (IsToken(key) ? "***" : Readable(value));
  }
  return out;
}

Receiver::Receiver(ReceiverOptions options) : options_(std::move(options)) {
  // A run of picture pieces rides one connection, as the client keeps it open.
  server_.set_keep_alive_max_count(100000);
  server_.set_keep_alive_timeout(kTimeout.count());
  // A client that stops sending mid-request is dropped; so is one that stops reading.
  server_.set_read_timeout(kTimeout);
  server_.set_write_timeout(kTimeout);
  // Answers go out at once instead of waiting for the client's acknowledgement.
  server_.set_tcp_nodelay(true);
  server_.set_payload_max_length(options_.max_body);
  server_.new_task_queue = [] { return new ConnectionThreads(kMaxConnections); };
  // Bodies of other methods would be read into memory before any handler ran.
  server_.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    if (request.method == "GET" || request.method == "POST") {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    Refuse(response, 405, "method not allowed");
    return httplib::Server::HandlerResponse::Handled;
  });
  server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    Handle(request, response, 0);
  });
  server_.Post(".*", [this](const httplib::Request& request, httplib::Response& response,
                            const httplib::ContentReader& content) {
    // The body is counted, not kept: the service's clients send their values in the query.
    std::size_t size = 0;
    const bool whole = content([&](const char*, std::size_t length) {
      size += length;
      return size <= options_.max_body;  // a chunked body has no length to check in advance
    });
    if (!whole) {
      if (size > options_.max_body || response.status == 413) {
        Refuse(response, 413,
               "request body larger than " + std::to_string(options_.max_body) + " bytes");
      } else {
        Refuse(response, 400, "incomplete request body");
      }
      return;
    }
    Handle(request, response, size);
  });
}

Receiver::~Receiver() { Stop(); }

int Receiver::Bind(int port) {
  if (port == 0) {
    port_ = server_.bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ <= 0) throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(port));
  server_.QueueMoreConnections();
  return port_;
}

void Receiver::Server::QueueMoreConnections() {
  // A second listen() on a listening socket changes only its queue length.
  ::listen(svr_sock_, SOMAXCONN);
}

int Receiver::Start(int port) {
  Bind(port);
  refuse_until_ = std::chrono::steady_clock::now() + options_.refuse_for;
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() does nothing until the loop runs, and a join would then wait forever.
  while (!server_.is_running()) std::this_thread::yield();
  return port_;
}

int Receiver::Run(int port) {
  Bind(port);
  refuse_until_ = std::chrono::steady_clock::now() + options_.refuse_for;
  return server_.listen_after_bind() ? 0 : 1;
}

void Receiver::Stop() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string Receiver::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

void Receiver::SetAnswer(std::string answer, int status) {
  std::lock_guard lock(mutex_);
  options_.answer = std::move(answer);
  options_.status = status;
}

std::size_t Receiver::Refused() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

std::vector<ReceivedRequest> Receiver::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void Receiver::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::vector<std::filesystem::path> Receiver::Pictures() const {
  std::lock_guard lock(mutex_);
  return written_;
}

void Receiver::Handle(const httplib::Request& request, httplib::Response& response,
                      std::size_t body_size) {
  ReceivedRequest received;
  received.method = request.method;
  received.path = request.path;
  received.body_size = body_size;
  received.user_agent = request.get_header_value("User-Agent");
  received.remote_port = request.remote_port;
  if (auto q = request.target.find('?'); q != std::string::npos) {
    received.pairs = DecodeQuery(std::string_view(request.target).substr(q + 1));
  }
  const bool served = zelmor::service_path::IsServicePath(received.path);

  std::lock_guard lock(mutex_);
  if (served && std::chrono::steady_clock::now() < refuse_until_) {
    ++refused_;
    if (options_.print) *options_.print << "refused " << received.method << " " << received.path << std::endl;
    response.status = 200;
    response.set_content("FALSE", "text/plain");
    return;
  }
  Record(received);
  if (!served) {
    response.status = 404;
    response.set_content("unknown path", "text/plain");
    return;
  }
  if (auto picture = PictureName(received); picture && options_.media_dir) {
    if (!IsPlainFileName(*picture)) {
      response.status = 400;
      response.set_content("bad picture name", "text/plain");
      return;
    }
    CollectPiece(received, *picture);
  }
  response.status = options_.status;
  response.set_content(options_.answer, "text/plain");
}

void Receiver::Record(const ReceivedRequest& request) {
  requests_.push_back(request);
  if (options_.log_file) {
    nlohmann::json pairs = nlohmann::json::array();
    for (const auto& [key, value] : request.pairs) {
      pairs.push_back({key, IsToken(key) ? std::string("***") : value});
    }
    nlohmann::json line = {{"time", UtcStamp()},
                           {"method", request.method},
                           {"path", request.path},
                           {"pairs", pairs}};
    std::ofstream log(*options_.log_file, std::ios::app);
    log << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  if (options_.print != nullptr) {
    *options_.print << Clock() << ' ' << request.method << ' ' << request.path << "  "
                    << Masked(request.pairs) << std::endl;
  }
}

void Receiver::CollectPiece(const ReceivedRequest& request, const std::string& name) {
  long number = 0;
  try {
    number = std::stol(Value(request.pairs, "SEQNUM"));
  } catch (const std::exception&) {
    return;
  }
  Picture& picture = pictures_[name];
  if (number == 0) picture.pieces.clear();  // a new upload of the same picture
  picture.pieces[number] = Value(request.pairs, "MEDIA");

  // Whole when the pieces up to this one decode into a complete PNG.
  std::string media;
  for (long n = 0; n <= number; ++n) {
    auto piece = picture.pieces.find(n);
    if (piece == picture.pieces.end()) return;
    media += piece->second;
  }
  if (media.compare(0, kMediaPrefix.size(), kMediaPrefix) != 0) return;
  auto bytes = DecodeBase64(std::string_view(media).substr(kMediaPrefix.size()));
  if (!bytes || bytes->size() < kPngSignature.size() + kPngEnd.size() ||
      bytes->compare(0, kPngSignature.size(), kPngSignature) != 0 ||
      bytes->compare(bytes->size() - kPngEnd.size(), kPngEnd.size(), kPngEnd) != 0) {
    return;  // not whole yet
  }
  std::filesystem::path target = *options_.media_dir / name;
  std::filesystem::path temp = target;
  temp += ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    if (!out) return;
  }
  std::error_code ec;
  std::filesystem::rename(temp, target, ec);
  if (!ec) {
    if (std::find(written_.begin(), written_.end(), target) == written_.end()) {
      written_.push_back(target);
    }
    if (options_.print != nullptr) *options_.print << Clock() << " picture " << target.string() << std::endl;
  }
}

}  // namespace glimra::receiver
