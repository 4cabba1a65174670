/*
 * Runs the reporting service's HTTP side on Boost.Asio and Beast. The acceptor makes one Session
 * per connection, each on a strand of its own. A Session reads a request and answers /metrics
 * itself. It hands a page or a parsed report to the database thread pool, whose result is posted
 * back to the session's strand to be written. Impl owns the io_context, acceptor, signal set, pool
 * and metrics, plus a mutex-guarded registry of sessions and idle database connections that every
 * thread shares. Listen comes before Run. Stop marks stopping, closes the acceptor and closes idle
 * sessions, so Run returns once the work still queued is done.
 */
#include "service/server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <csignal>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "automation/error.h"
#include "platform/database.h"
#include "service/page.h"
#include "service/protocol.h"
#include "service/store.h"

namespace glimra::service {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// What Prometheus reads /metrics as.
constexpr std::string_view kExpositionType = "text/plain; version=0.0.4; charset=utf-8";

// What Keep hands back to a session: the HTTP status, the body the agent reads, and a note that
// goes only into the log line.
struct Answer {
  http::status status = http::status::ok;
  std::string body;
  std::string note;  // for the log
};

}  // namespace

class Session;

class Server::Impl {
 public:
  // The initializers read options_ rather than the parameter, which has been moved from; this
  // works because options_ is declared first and so is built first, and ioc_ is built before
  // signals_, which is tied to it.
  explicit Impl(ServerOptions options)
      : options_(std::move(options)), signals_(ioc_, SIGINT, SIGTERM),
        database_(options_.database_threads), metrics_(options_.metrics) {}

  unsigned short Listen();
  std::string BaseUrl() const;
  void Run();
  void Stop();

  // Database side: the answer to a well-formed report.
  Answer Keep(const service_protocol::Report& report);
  // Database side: the live page, its figures and pictures (service/page.h).
  PageAnswer Page(const std::string& path, const service_protocol::Pairs& query);
  void Log(const std::string& line);

  // The registry is keyed by raw pointer so that a Session's destructor, which can no longer make
  // a shared_ptr to itself, can still erase its own entry; the weak_ptr lets Stop reach live
  // sessions without keeping them alive.
  void Added(Session* session, std::weak_ptr<Session> weak);
  void Removed(Session* session);

  const ServerOptions options_;
  net::io_context ioc_;
  tcp::acceptor acceptor_{ioc_};
  net::signal_set signals_;
  net::thread_pool database_;
  // Set once by Stop and read by network threads without the mutex, hence atomic.
  std::atomic<bool> stopping_{false};
  Metrics metrics_;

 private:
  void Accept();
  std::unique_ptr<platform::DatabaseConnection> TakeConnection();
  void GiveBack(std::unique_ptr<platform::DatabaseConnection> connection);

  std::mutex mutex_;  // guards what follows
  std::map<Session*, std::weak_ptr<Session>> sessions_;
  std::vector<std::unique_ptr<platform::DatabaseConnection>> idle_connections_;
  // Kept apart from mutex_ so that a log write, which may wait on the stream, never holds up
  // accepting or handing out connections.
  std::mutex log_mutex_;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Server::Impl& server) : stream_(std::move(socket)), server_(server) {}
  // Runs on whichever thread drops the last shared_ptr; Removed takes the mutex, so any thread
  // will do.
  ~Session() { server_.Removed(this); }

  void Start() {
    // The socket was accepted on a strand of its own, so dispatching to its executor puts every
    // read, write and close of this session in order on that strand.
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->Read(); });
  }

  // On stop: a connection waiting for a request is closed; one whose request
  // is being answered closes after the answer.
  void CloseIfIdle() {
    // Posted to the strand so busy_ is read on the same strand that writes it, with no lock.
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      if (!self->busy_) self->Close();
    });
  }

 private:
  // Starts each request cycle: busy_ cleared, a fresh parser (one serves a single message) with
  // the configured head and body limits, and a timeout over the whole read; a session that sees
  // stopping_ closes instead of waiting for another request.
  void Read() {
    busy_ = false;
    if (server_.stopping_) return Close();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.options_.max_head));
    parser_->body_limit(server_.options_.max_body);
    stream_.expires_after(server_.options_.request_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    // Set before anything else so that a CloseIfIdle arriving while this request is handled leaves
    // the connection open for its answer.
    busy_ = true;
    if (ec == http::error::header_limit || ec == http::error::body_limit) server_.metrics_.Refused("too_large");
    if (ec == http::error::header_limit) {
      // Limit errors are answered as HTTP/1.1 and close the connection, since the rest of the
      // request was never read.
      return Write(http::status::request_header_fields_too_large, "request head too large", 11, true);
    }
    if (ec == http::error::body_limit) return Write(http::status::payload_too_large, "request body too large", 11, true);
    // A request that breaks the HTTP grammar; a closed or timed-out connection just ends.
    if (ec && ec.category() == http::make_error_code(http::error::bad_method).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
      server_.metrics_.Refused("malformed");
      return Write(http::status::bad_request, "malformed request", 11, true);
    }
    // Any other error, such as end of stream, a timeout or a reset, closes without an answer.
    if (ec) return Close();
    const auto& request = parser_->get();
    // Kept on the session so that Write, which may run later from a posted handler, needs nothing
    // from the parser.
    version_ = request.version();
    keep_alive_ = request.keep_alive();
    if (request.method() != http::verb::get && request.method() != http::verb::post) {
      server_.metrics_.Refused("method_not_allowed");
      return Write(http::status::method_not_allowed, "method not allowed", version_, true);
    }
    const std::string_view target = request.target();
    const std::size_t q = target.find('?');
    // With no '?', npos makes substr take the whole target; "/x?a=1" gives path "/x" and query
    // "a=1", and "/x" gives path "/x" and an empty query.
    path_ = std::string(target.substr(0, q));
    if (path_ == "/metrics") {
      // Answered on the network thread, with no database work, for GET or POST and whatever the
      // query.
      return Write(http::status::ok, server_.metrics_.Exposition(), version_, false, kExpositionType);
    }
    const auto pairs =
        service_protocol::DecodeQuery(q == std::string_view::npos ? std::string_view() : target.substr(q + 1));
    // Page paths are served only to GET; a POST to one goes on to ParseReport like any other
    // request.
    if (request.method() == http::verb::get && IsPagePath(path_)) return ServePage(pairs);
    service_protocol::Parsed parsed = service_protocol::ParseReport(path_, pairs);
    if (!parsed.report) {
      server_.metrics_.Refused(parsed.status == 404 ? "not_found" : "malformed");
      server_.Log(path_ + " " + std::to_string(parsed.status) + " " + parsed.why);
      // Only a malformed request (400) closes the connection; a 404 leaves it open for the next
      // request.
      return Write(static_cast<http::status>(parsed.status), parsed.why, version_, parsed.status == 400);
    }
    // The database work goes to its pool; the answer comes back to this strand.
    auto work = net::make_work_guard(server_.ioc_);
    // The work guard keeps ioc_.run() from returning while the report sits on the database pool,
    // where the io_context has no pending work of its own; it is released only after the answer is
    // posted back, so the posted write already counts as work.
    net::post(server_.database_, [self = shared_from_this(), report = std::move(*parsed.report),
                                  work = std::move(work)]() mutable {
      // Blocks on the database in a pool thread; Keep catches every std::exception and turns it
      // into an answer.
      Answer answer = self->server_.Keep(report);
      net::post(self->stream_.get_executor(), [self, answer = std::move(answer)] {
        self->server_.Log(self->path_ + " " + std::to_string(static_cast<int>(answer.status)) + " " + answer.note);
        self->Write(answer.status, answer.body, self->version_, false);
      });
      work.reset();
    });
  }

  // The same hand-off as a report: the page is built on the database pool and written from the
  // session's strand, with the query pairs copied into the task.
  void ServePage(const service_protocol::Pairs& pairs) {
    auto work = net::make_work_guard(server_.ioc_);
    net::post(server_.database_, [self = shared_from_this(), pairs, work = std::move(work)]() mutable {
      PageAnswer answer = self->server_.Page(self->path_, pairs);
      net::post(self->stream_.get_executor(), [self, answer = std::move(answer)] {
        self->server_.Log(self->path_ + " " + std::to_string(answer.status));
        self->Write(static_cast<http::status>(answer.status), answer.body, self->version_, false,
                    answer.content_type);
      });
      work.reset();
    });
  }

  void Write(http::status status, std::string body, unsigned version, bool close,
             std::string_view content_type = "text/plain") {
    busy_ = true;
    // Cleared so no header of an earlier answer on this connection carries over.
    response_ = {};
    response_.version(version);
    response_.result(status);
    response_.set(http::field::content_type, content_type);
    // The page runs no script and loads nothing from elsewhere; the browser holds it to that.
    if (content_type.starts_with("text/html")) {
      response_.set("Content-Security-Policy",
                    "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'");
    }
    response_.body() = std::move(body);
    // Keep-alive follows the request unless the caller asks to close or the server is stopping, so
    // a busy connection ends after its answer during a stop.
    response_.keep_alive(!close && keep_alive_ && !server_.stopping_);
    // Sets Content-Length from the body.
    response_.prepare_payload();
    // The timeout bounds the write too, so a client that stops reading is dropped.
    stream_.expires_after(server_.options_.request_timeout);
    http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      // A write error or a non-kept-alive answer closes; otherwise the next request is read on the
      // same connection.
      if (ec || !self->response_.keep_alive()) return self->Close();
      self->Read();
    });
  }

  void Close() {
    beast::error_code ignored;
    // Shutdown errors are ignored, since the peer may already have closed.
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  Server::Impl& server_;
  // Kept across requests: bytes read past one request belong to the next on a kept-alive
  // connection.
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  std::string path_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool busy_ = false;  // a request read and not yet answered
};

// Each step runs only when the one before succeeded, so the single exception reports the first
// failure; reuse_address lets a restart bind while old connections linger. With port 0 the
// returned port is the one the system chose.
unsigned short Server::Impl::Listen() {
  beast::error_code ec;
  const auto address = net::ip::make_address(options_.address, ec);
  if (ec) throw std::runtime_error("no IP address: " + options_.address);
  const tcp::endpoint endpoint(address, options_.port);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) throw std::runtime_error("cannot listen on " + BaseUrl() + ": " + ec.message());
  return acceptor_.local_endpoint().port();
}

std::string Server::Impl::BaseUrl() const {
  beast::error_code ec;
  const auto endpoint = acceptor_.local_endpoint(ec);
  const auto address = ec ? net::ip::make_address(options_.address, ec) : endpoint.address();
  const unsigned short port = ec ? options_.port : endpoint.port();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return "http://" + host + ":" + std::to_string(port);
}

void Server::Impl::Accept() {
  // Only one accept is pending at a time, and the handler queues the next after every outcome,
  // errors included, until stopping or the acceptor is closed.
  acceptor_.async_accept(net::make_strand(ioc_), [this](beast::error_code ec, tcp::socket socket) {
    if (stopping_ || !acceptor_.is_open()) return;
    if (!ec) {
      std::size_t count;
      {
        std::lock_guard lock(mutex_);
        count = sessions_.size();
      }
      // Over max_connections the socket is not kept, so it closes when the handler returns.
      if (count < options_.max_connections) {
        auto session = std::make_shared<Session>(std::move(socket), *this);
        Added(session.get(), session);
        session->Start();
      }
    }
    Accept();
  });
}

void Server::Impl::Added(Session* session, std::weak_ptr<Session> weak) {
  std::lock_guard lock(mutex_);
  sessions_.emplace(session, std::move(weak));
}

void Server::Impl::Removed(Session* session) {
  std::lock_guard lock(mutex_);
  sessions_.erase(session);
}

// The signal wait and the first accept are armed before any thread runs, so ioc_ has work;
// network_threads − 1 extra threads plus the caller run it (0 or 1 means the caller alone). Once
// ioc_ runs out of work, the pool is joined.
void Server::Impl::Run() {
  signals_.async_wait([this](beast::error_code ec, int) {
    if (!ec) Stop();
  });
  Accept();
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < options_.network_threads; ++i) threads.emplace_back([this] { ioc_.run(); });
  ioc_.run();
  for (auto& thread : threads) thread.join();
  database_.join();
}

// Posted so the closing happens on a network thread even when called from elsewhere; the exchange
// makes a second Stop, such as a signal after an explicit call, do nothing.
void Server::Impl::Stop() {
  net::post(ioc_, [this] {
    if (stopping_.exchange(true)) return;
    beast::error_code ignored;
    acceptor_.close(ignored);
    signals_.cancel(ignored);
    std::vector<std::shared_ptr<Session>> open;
    {
      std::lock_guard lock(mutex_);
      for (auto& [raw, weak] : sessions_) {
        if (auto session = weak.lock()) open.push_back(std::move(session));
      }
    }
    // Told to close outside the lock: the collected shared_ptrs may be the last ones, and a
    // Session's destructor takes mutex_.
    for (auto& session : open) session->CloseIfIdle();
  });
}

// Reuses an idle connection when there is one; otherwise a new one is opened outside the lock.
// Each pool thread holds at most one connection at a time.
std::unique_ptr<platform::DatabaseConnection> Server::Impl::TakeConnection() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_connections_.empty()) {
      auto connection = std::move(idle_connections_.back());
      idle_connections_.pop_back();
      return connection;
    }
  }
  return platform::NewDatabaseConnector()->Open(options_.db, platform::OpenMode::Existing);
}

void Server::Impl::GiveBack(std::unique_ptr<platform::DatabaseConnection> connection) {
  std::lock_guard lock(mutex_);
  idle_connections_.push_back(std::move(connection));
}

// Runs on a database thread. A refused token gets 403 with FALSE; a newly kept report and a
// duplicate both get TRUE, so an agent sending a record again is not told it failed.
Answer Server::Impl::Keep(const service_protocol::Report& report) {
  const std::string what = std::string(service_protocol::KindName(report.kind)) + " of " + report.agent();
  std::unique_ptr<platform::DatabaseConnection> connection;
  try {
    connection = TakeConnection();
    Store store(*connection);
    // With options_.open no token is looked at; otherwise a missing token is checked as empty,
    // which TokenValid refuses.
    if (!options_.open && !store.TokenValid(report.agent(), report.token.value_or(""))) {
      GiveBack(std::move(connection));
      metrics_.Refused(report.token ? "wrong_token" : "no_token");
      return {http::status::forbidden, std::string(service_protocol::kRefused),
              "refused " + what + ": " + (report.token ? "wrong token" : "no token")};
    }
    const bool kept = store.Save(report);
    if (kept) {
      metrics_.Kept(report, store.made_picture(),
                    std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
    } else {
      metrics_.Duplicate(report.kind);
    }
    GiveBack(std::move(connection));
    return {http::status::ok, std::string(service_protocol::kAccepted),
            (kept ? "kept " : "had already ") + what};
  } catch (const BadReport& e) {
    // A picture that does not decode leaves the connection usable, so it goes back to the idle
    // set.
    if (connection) GiveBack(std::move(connection));
    metrics_.Refused("bad_picture");
    return {http::status::bad_request, e.what(), "malformed " + what + ": " + e.what()};
  } catch (const automation::AutomationError& e) {
    // The connection is dropped: the next request opens a new one, so the
    // service recovers by itself once the database is back.
    metrics_.Refused("database_unavailable");
    return {http::status::service_unavailable, "FALSE database unavailable",
            "database unavailable: " + e.description()};
  } catch (const std::exception& e) {
    metrics_.Refused("database_unavailable");
    return {http::status::service_unavailable, "FALSE database unavailable",
            std::string("database unavailable: ") + e.what()};
  }
}

// Database errors are logged and answered 503 in plain text; as in Keep, the failed connection is
// not given back.
PageAnswer Server::Impl::Page(const std::string& path, const service_protocol::Pairs& query) {
  try {
    auto connection = TakeConnection();
    PageAnswer answer = ServePage(*connection, path, query, std::chrono::system_clock::now());
    GiveBack(std::move(connection));
    return answer;
  } catch (const automation::AutomationError& e) {
    Log(path + " database unavailable: " + e.description());
  } catch (const std::exception& e) {
    Log(path + " database unavailable: " + e.what());
  }
  return {503, "text/plain", "database unavailable"};
}

void Server::Impl::Log(const std::string& line) {
  if (options_.log == nullptr) return;
  // One line each, whatever an agent's name holds.
  std::string shown = line;
  for (char& c : shown) {
    // Control bytes, newline included, become '?', so a path cannot split one request's line into
    // several; bytes from 0x80 up are left as they are.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  std::lock_guard lock(log_mutex_);
  *options_.log << UtcNow() << ' ' << shown << std::endl;
}

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Server::~Server() = default;
unsigned short Server::Listen() { return impl_->Listen(); }
std::string Server::BaseUrl() const { return impl_->BaseUrl(); }
void Server::Run() { impl_->Run(); }
void Server::Stop() { impl_->Stop(); }

}  // namespace glimra::service
