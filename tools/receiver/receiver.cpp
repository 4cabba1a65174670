#include "tools/receiver/receiver.h"

#include "mqzelmorapi/reporting/service_paths.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>


namespace glimra::receiver {
namespace {

using Steady = std::chrono::steady_clock;

// Longest wait for a client to take our bytes.
constexpr std::chrono::seconds kWriteTimeout{5};
// A thread with nothing to do for this long ends.
constexpr std::chrono::seconds kIdleThreadLife{10};
// Connections waiting for a request at once; beyond, the one waiting longest
// is closed, so that a flood of idle sockets cannot use up the descriptors.
constexpr std::size_t kMaxWaiting = 512;
// Requests on one connection: a run of picture pieces rides one.
constexpr std::size_t kKeepAliveMaxCount = 100000;
// After a refusal, what the client still sends is read and dropped for at
// least this long (longer while the request's deadline runs), so that closing
// does not reset the connection before the client has read the answer.
constexpr std::chrono::milliseconds kLinger{500};
// Waits on a socket are cut into slices this long to notice Stop.
constexpr std::chrono::milliseconds kSlice{100};
// Pictures being put together at once; beyond, the one untouched longest is dropped.
constexpr std::size_t kMaxPicturesInProgress = 64;

// Runs jobs on threads made as they come, up to a limit (further jobs wait
// their turn in arrival order); a thread with nothing to do for a while ends.
class ConnectionThreads {
 public:
  explicit ConnectionThreads(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

  void enqueue(std::function<void()> job) {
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

  void shutdown() {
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

// A client's connection, passed between the thread that waits for its next
// request and the one that reads and answers that request.
struct Connection {
  explicit Connection(int socket) : fd(socket) {}
  ~Connection() { ::close(fd); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  std::size_t Buffered() const { return buffer.size() - taken; }

  const int fd;
  std::string buffer;     // read from the socket; what is past `taken` is not handed on yet
  std::size_t taken = 0;
  std::size_t served = 0;  // requests so far
  Steady::time_point idle_since;
};

// Waits until `fd` is ready for `events` (or closed), `until` passes or
// `stopping` is set; true when ready.
bool WaitFor(int fd, short events, Steady::time_point until, const std::atomic<bool>& stopping) {
  for (;;) {
    if (stopping) return false;
    const auto left = until - Steady::now();
    if (left <= Steady::duration::zero()) return false;
    const auto slice = std::min<Steady::duration>(left, kSlice);
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

void Address(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  auto* at = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? ::getpeername(fd, at, &length) : ::getsockname(fd, at, &length)) != 0) return;
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
    port = ntohs(in->sin6_port);
  }
  ip = text;
}

// The reading and answering of one request on a connection. httplib reads the
// request head from it a byte at a time and bounds each line only, not their
// number nor the time they take: this stream counts the head as it hands it
// on and stops the reading, with an answer of its own, once the head grows
// beyond the limits (431) or the request's deadline passes (408).
class RequestStream final : public httplib::Stream {
 public:
  RequestStream(Connection& connection, std::chrono::milliseconds deadline,
                const std::atomic<bool>& stopping)
      : c_(connection), deadline_(Steady::now() + deadline), allowed_(deadline), stopping_(stopping) {}

  bool refused() const { return refused_; }
  bool failed() const { return failed_; }
  Steady::time_point deadline() const { return deadline_; }

  bool is_readable() const override {
    return !failed_ && (c_.Buffered() > 0 || WaitFor(c_.fd, POLLIN, deadline_, stopping_));
  }
  bool is_writable() const override {
    return !failed_ && WaitFor(c_.fd, POLLOUT, Steady::now() + kWriteTimeout, stopping_);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (failed_) return -1;
    while (c_.Buffered() == 0) {
      if (!WaitFor(c_.fd, POLLIN, deadline_, stopping_)) {
        if (!stopping_ && Steady::now() >= deadline_ && (head_bytes_ > 0 || !in_head_)) {
          Answer(408, "Request Timeout",
                 "request not complete within " + std::to_string(allowed_.count()) + " ms");
        }
        failed_ = true;
        return -1;
      }
      c_.buffer.resize(16384);
      c_.taken = 0;
      const ssize_t n = ::recv(c_.fd, c_.buffer.data(), c_.buffer.size(), MSG_DONTWAIT);
      c_.buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      if (n == 0) return 0;
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        failed_ = true;
        return -1;
      }
    }
    std::size_t n = std::min(size, c_.Buffered());
    if (in_head_) {
      n = CountHead(n);
      if (failed_) return -1;
    }
    std::memcpy(ptr, c_.buffer.data() + c_.taken, n);
    c_.taken += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (failed_) return -1;
    return Send(ptr, size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Address(c_.fd, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Address(c_.fd, false, ip, port);
  }
  socket_t socket() const override { return c_.fd; }

 private:
  // How many of the next `n` buffered bytes go on: up to the end of the head,
  // none once it is too large.
  std::size_t CountHead(std::size_t n) {
    const char* at = c_.buffer.data() + c_.taken;
    for (std::size_t i = 0; i < n; ++i) {
      if (++head_bytes_ > kMaxHeadBytes) {
        Answer(431, "Request Header Fields Too Large",
               "request line and header larger than " + std::to_string(kMaxHeadBytes) + " bytes");
        return 0;
      }
      if (at[i] == '\n') {
        if (line_ == 0) {  // the blank line that ends the head
          in_head_ = false;
          return i + 1;
        }
        line_ = 0;
        if (++lines_ > kMaxHeaderFields + 1) {  // the request line and the fields
          Answer(431, "Request Header Fields Too Large",
                 "more than " + std::to_string(kMaxHeaderFields) + " header fields");
          return 0;
        }
      } else if (at[i] != '\r') {
        ++line_;
      }
    }
    return n;
  }

  ssize_t Send(const char* ptr, std::size_t size) {
    if (!WaitFor(c_.fd, POLLOUT, Steady::now() + kWriteTimeout, stopping_)) {
      failed_ = true;
      return -1;
    }
    const ssize_t n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno == EAGAIN || errno == EINTR) return 0;
    failed_ = true;
    return -1;
  }

  // Answers in httplib's stead and fails what httplib reads or writes next.
  void Answer(int status, const char* reason, const std::string& why) {
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                               "\r\nContent-Type: text/plain\r\nContent-Length: " +
                               std::to_string(why.size()) + "\r\nConnection: close\r\n\r\n" + why;
    for (std::size_t sent = 0; sent < answer.size() && !failed_;) {
      const ssize_t n = Send(answer.data() + sent, answer.size() - sent);
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    refused_ = true;
    failed_ = true;
  }

  Connection& c_;
  const Steady::time_point deadline_;
  const std::chrono::milliseconds allowed_;
  const std::atomic<bool>& stopping_;
  bool in_head_ = true;
  std::size_t head_bytes_ = 0, lines_ = 0, line_ = 0;
  bool refused_ = false, failed_ = false;
};

using service_protocol::IsTokenKey;
using service_protocol::Value;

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

// The server's connections. A connection waiting for a request holds no
// thread: one thread watches all of them and hands one that has something to
// read to a thread of a bounded set, which reads and answers one request (in
// a deadline) and hands the connection back. So idle clients cost a socket
// each, slow ones a thread for the deadline at most, and a new request waits
// behind the requests begun before it, never behind idle connections.
//
// It is httplib's task queue: httplib's accept loop passes each connection
// as a job that calls Receiver::Server::process_and_close_socket, which ends
// up in Add; that job is run at once, as it only hands the socket over.
class Connections final : public httplib::TaskQueue {
 public:
  using Serve = std::function<bool(httplib::Stream& stream, bool last, bool& closed)>;

  Connections(const ReceiverOptions& options, Serve serve)
      : options_(options), serve_(std::move(serve)), threads_(options.max_connections) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) throw std::runtime_error("eventfd failed");
    watcher_ = std::thread([this] { Watch(); });
  }
  ~Connections() override {
    shutdown();
    ::close(wake_);
  }

  void enqueue(std::function<void()> job) override { job(); }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    Wake();
    watcher_.join();     // closes the waiting connections
    threads_.shutdown();  // requests being read end at their next wait
  }

  void Add(int fd) { Park(std::make_shared<Connection>(fd)); }

 private:
  using Shared = std::shared_ptr<Connection>;

  void Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
  }

  // Hands a connection to the watcher to wait for its next request.
  void Park(Shared connection) {
    connection->idle_since = Steady::now();
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;  // closes it
      parked_.push_back(std::move(connection));
    }
    Wake();
  }

  // Queues a request on `connection`, behind the ones queued before it.
  void Dispatch(Shared connection) {
    threads_.enqueue([this, connection] { ServeOne(connection); });
  }

  void ServeOne(const Shared& connection) {
    if (stopping_) return;
    const bool last = ++connection->served >= kKeepAliveMaxCount;
    RequestStream stream(*connection, options_.request_deadline, stopping_);
    bool closed = false;
    const bool answered = serve_(stream, last, closed);
    if (stream.refused()) {
      Linger(*connection, std::max(stream.deadline(), Steady::now() + kLinger));
    } else if (answered && !closed && !last && !stream.failed()) {
      // A client that sends requests back to back goes to the back of the queue between them.
      if (connection->Buffered() > 0) {
        Dispatch(connection);
      } else {
        Park(connection);
      }
    }
  }

  // Reads and drops what the client still sends, until it closes or `until`.
  void Linger(const Connection& connection, Steady::time_point until) {
    ::shutdown(connection.fd, SHUT_WR);
    char dropped[16384];
    while (WaitFor(connection.fd, POLLIN, until, stopping_)) {
      const ssize_t n = ::recv(connection.fd, dropped, sizeof dropped, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
    }
  }

  // The watcher: waits for the parked connections' next requests.
  void Watch() {
    std::vector<Shared> waiting;  // parked first first
    std::vector<pollfd> polled;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;  // closes the waiting ones
        for (auto& connection : parked_) waiting.push_back(std::move(connection));
        parked_.clear();
      }
      if (waiting.size() > kMaxWaiting) {
        waiting.erase(waiting.begin(), waiting.end() - static_cast<std::ptrdiff_t>(kMaxWaiting));
      }
      auto now = Steady::now();
      auto next = Steady::time_point::max();
      polled.assign(1, pollfd{wake_, POLLIN, 0});
      for (const auto& connection : waiting) {
        polled.push_back(pollfd{connection->fd, POLLIN, 0});
        next = std::min(next, connection->idle_since + options_.idle_timeout);
      }
      int timeout = -1;
      if (next != Steady::time_point::max()) {
        timeout = static_cast<int>(std::clamp<std::int64_t>(
            std::chrono::ceil<std::chrono::milliseconds>(next - now).count(), 0, 60000));
      }
      if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) {
        std::this_thread::sleep_for(kSlice);
      }
      if (polled[0].revents != 0) {
        std::uint64_t count;
        [[maybe_unused]] auto read = ::read(wake_, &count, sizeof count);
      }
      now = Steady::now();
      std::vector<Shared> still;
      for (std::size_t i = 0; i < waiting.size(); ++i) {
        if (polled[i + 1].revents != 0) {
          Dispatch(std::move(waiting[i]));  // a request, or a close the reading finds
        } else if (now < waiting[i]->idle_since + options_.idle_timeout) {
          still.push_back(std::move(waiting[i]));
        }
      }
      waiting.swap(still);
    }
  }

  const ReceiverOptions& options_;
  const Serve serve_;
  ConnectionThreads threads_;
  int wake_ = -1;
  std::thread watcher_;
  std::mutex mutex_;
  std::vector<Shared> parked_;
  std::atomic<bool> stopping_{false};
};

std::string Masked(const Pairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += ' ';
    out += key + "=" + (IsTokenKey(key) ? "***" : Readable(value));
  }
  return out;
}

Receiver::Server::Server(const ReceiverOptions& options) : options_(options) {
  new_task_queue = [this] {
    connections_ = new Connections(options_, [this](httplib::Stream& stream, bool last, bool& closed) {
      return process_request(stream, last, closed, nullptr);
    });
    return connections_;
  };
}

bool Receiver::Server::process_and_close_socket(socket_t sock) {
  connections_->Add(sock);
  return true;
}

Receiver::Receiver(ReceiverOptions options) : options_(std::move(options)) {
  // What the answers' Keep-Alive header tells; Connections applies them.
  server_.set_keep_alive_max_count(kKeepAliveMaxCount);
  server_.set_keep_alive_timeout(
      std::chrono::duration_cast<std::chrono::seconds>(options_.idle_timeout).count());
  // Answers go out at once instead of waiting for the client's acknowledgement.
  server_.set_tcp_nodelay(true);
  server_.set_payload_max_length(options_.max_body);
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
  return {requests_.begin(), requests_.end()};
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
  if (options_.keep > 0) {
    if (requests_.size() >= options_.keep) requests_.pop_front();
    requests_.push_back(request);
  }
  if (options_.log_file) {
    nlohmann::json pairs = nlohmann::json::array();
    for (const auto& [key, value] : request.pairs) {
      pairs.push_back({key, IsTokenKey(key) ? std::string("***") : value});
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
  auto [entry, added] = pictures_.try_emplace(name);
  if (added && pictures_.size() > kMaxPicturesInProgress) {
    // An upload abandoned half way is not kept for ever.
    auto oldest = pictures_.end();
    for (auto p = pictures_.begin(); p != pictures_.end(); ++p) {
      if (p != entry && (oldest == pictures_.end() || p->second.touched < oldest->second.touched)) oldest = p;
    }
    pictures_.erase(oldest);
  }
  Picture& picture = entry->second;
  picture.touched = ++pictures_touched_;
  if (number == 0) picture.pieces.clear();  // a new upload of the same picture
  picture.pieces[number] = Value(request.pairs, "MEDIA");

  // Whole when the pieces up to this one decode into a complete PNG.
  const auto bytes = service_protocol::WholePicture(picture.pieces, number);
  if (!bytes) return;  // not whole yet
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
    pictures_.erase(name);  // its pieces are no longer needed
    if (std::find(written_.begin(), written_.end(), target) == written_.end()) {
      written_.push_back(target);
    }
    if (options_.print != nullptr) *options_.print << Clock() << " picture " << target.string() << std::endl;
  }
}

}  // namespace glimra::receiver
