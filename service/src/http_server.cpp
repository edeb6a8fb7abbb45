// An event-driven server on Boost.Beast: two I/O threads carry every socket
// and the handlers run on a worker pool, so that an idle event stream, a slow
// client or a long export never holds what other requests need.
#include "http_server.h"

#include <pthread.h>
#include <sys/resource.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "answer_encoding.h"
#include "connection_limits.h"

namespace ledger {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

constexpr int kIoThreads = 2;
constexpr int kWorkerThreads = 16;
// Waiting for a request head, idle keep-alive included, ends here.
constexpr auto kHeadDeadline = std::chrono::seconds(20);
// A body or an answer must move at least this fast, on top of the head's time.
constexpr std::uint64_t kMinBytesPerSecond = 256 * 1024;
constexpr auto kStreamPing = std::chrono::seconds(5);
constexpr size_t kHeaderLimit = 16 * 1024;
// How long a refused body may still come in before the connection ends.
constexpr auto kLinger = std::chrono::seconds(10);

std::chrono::seconds transfer_deadline(std::uint64_t bytes) {
  return kHeadDeadline + std::chrono::seconds(bytes / kMinBytesPerSecond);
}

// Signals go to the thread that waits in run(), never to one that holds the
// server's locks.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigemptyset(&all);
    sigaddset(&all, SIGINT);
    sigaddset(&all, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

// Control characters from a decoded path would forge log lines; the query is
// left out because the event stream's token travels there.
void log_request(const HttpRequest& req, int status, double ms) {
  std::string path = req.path;
  for (char& ch : path)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
  std::fprintf(stderr, "%s %s %d %.1fms\n", req.method.c_str(), path.c_str(), status, ms);
}

}  // namespace

// Sessions end when the I/O context does: what they hold is declared first.
struct HttpServer::Impl {
  explicit Impl(const Options& o) : options(o) {}
  const Options& options;
  ConnectionLimits limits{ConnectionLimits::for_open_files()};
  std::optional<ssl::context> tls;
  asio::io_context ioc{kIoThreads};
  tcp::acceptor acceptor{ioc};
  std::unique_ptr<asio::thread_pool> workers;
  Router* router = nullptr;
  std::atomic<bool> stopping{false};
};

namespace {

using Impl = HttpServer::Impl;

template <class Stream>
auto& lowest(Stream& s) {
  return beast::get_lowest_layer(s);
}

// One connection: reads a request head, then its body within the route's
// limit, hands the request to a worker and writes the answer or the stream.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(Stream stream, Impl& m, ConnectionLimits::Slot slot)
      : stream_(std::move(stream)), m_(m), slot_(std::move(slot)), ping_(stream_.get_executor()) {}

  void start() {
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      read_head();
    } else {
      lowest(stream_).expires_after(kHeadDeadline);
      stream_.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        if (ec) return self->close();
        self->read_head();
      });
    }
  }

 private:
  void read_head() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // The route's limit is checked once the head is in. (boost::none would
    // refuse every body: Beast 1.74 compares a length above "no limit".)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    lowest(stream_).expires_after(kHeadDeadline);
    http::async_read_header(stream_, buf_, *parser_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      self->on_head(ec);
    });
  }

  void on_head(beast::error_code ec) {
    if (ec == http::error::header_limit) return refuse(431, "请求头过大");
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
      return close();
    if (ec) return refuse(400);
    auto& head = parser_->get();
    req_ = std::make_shared<HttpRequest>();
    req_->method = std::string(head.method_string());
    std::string_view target(head.target().data(), head.target().size());
    size_t q = target.find('?');
    req_->path = percent_decode(target.substr(0, q), false);
    if (q != std::string_view::npos) req_->query = std::string(target.substr(q + 1));
    for (const auto& f : head) req_->headers.add(std::string(f.name_string()), std::string(f.value()));
    req_->peer = slot_.address();
    keep_alive_ = head.keep_alive();

    size_t limit = m_.router->body_limit(req_->method, req_->path);
    auto length = parser_->content_length();
    if (length && *length > limit) return refuse(413);
    parser_->body_limit(limit);
    if (parser_->is_done()) return dispatch();
    std::uint64_t expected = length ? *length : limit;
    lowest(stream_).expires_after(transfer_deadline(expected));
    if (beast::iequals(head[http::field::expect], "100-continue")) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, head.version());
      http::async_write(stream_, *cont, [self = this->shared_from_this(), cont](beast::error_code ec, size_t) {
        if (ec) return self->close();
        self->read_body();
      });
      return;
    }
    read_body();
  }

  void read_body() {
    http::async_read(stream_, buf_, *parser_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      if (ec == http::error::body_limit) return self->refuse(413);
      if (ec) return self->close();
      self->dispatch();
    });
  }

  // The handler runs on a worker; the answer comes back to this connection's
  // strand.
  void dispatch() {
    req_->body = std::move(parser_->get().body());
    parser_.reset();
    lowest(stream_).expires_never();
    asio::post(*m_.workers, [self = this->shared_from_this(), req = req_] {
      auto started = std::chrono::steady_clock::now();
      auto res = std::make_shared<HttpResponse>();
      self->m_.router->dispatch(*req, *res);
      if (!res->stream) encode_answer(*req, *res);
      log_request(*req, res->status,
                  std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
      asio::post(self->stream_.get_executor(), [self, res] { self->respond(res); });
    });
  }

  // A refusal before any handler ran: the router's envelope, then the
  // connection ends (its body, if any, is not read).
  void refuse(int status, const std::string& message = "") {
    if (!req_) req_ = std::make_shared<HttpRequest>();
    auto res = std::make_shared<HttpResponse>();
    m_.router->refuse(*req_, *res, status, message);
    log_request(*req_, status, 0);
    keep_alive_ = false;
    respond(res);
  }

  void respond(std::shared_ptr<HttpResponse> res) {
    res_ = std::move(res);
    if (res_->stream) return open_stream();
    bool head_only = req_ && req_->method == "HEAD";
    size_t size = res_->body_size();
    auto done = [self = this->shared_from_this()](beast::error_code ec, size_t) {
      self->res_.reset();
      if (ec) return self->close();
      if (!self->keep_alive_) return self->linger();
      self->req_.reset();
      self->read_head();
    };
    lowest(stream_).expires_after(transfer_deadline(size));
    if (head_only || !res_->body) {
      auto msg = std::make_shared<http::response<http::empty_body>>();
      fill_head(*msg);
      msg->content_length(size);
      http::async_write(stream_, *msg, [done, msg](beast::error_code ec, size_t n) { done(ec, n); });
      return;
    }
    auto msg = std::make_shared<http::response<http::span_body<const char>>>();
    fill_head(*msg);
    msg->body() = {res_->body->data(), size};
    msg->content_length(size);
    http::async_write(stream_, *msg, [done, msg](beast::error_code ec, size_t n) { done(ec, n); });
  }

  template <class Message>
  void fill_head(Message& msg) {
    msg.result(static_cast<unsigned>(res_->status));
    msg.keep_alive(keep_alive_);
    for (const auto& [k, v] : res_->headers.entries()) msg.insert(k, v);
    if (!res_->content_type.empty()) msg.set(http::field::content_type, res_->content_type);
  }

  // After the last answer: stop sending, read what the client still sends
  // for a moment, so that it sees the answer instead of a reset.
  void linger() {
    beast::error_code ec;
    lowest(stream_).socket().shutdown(tcp::socket::shutdown_send, ec);
    lowest(stream_).expires_after(kLinger);
    drain();
  }

  void drain() {
    lowest(stream_).async_read_some(asio::buffer(sink_), [self = this->shared_from_this()](beast::error_code ec,
                                                                                             size_t) {
      if (ec) return self->close();
      self->drain();
    });
  }

  void open_stream() {
    auto head = std::make_shared<http::response<http::empty_body>>();
    fill_head(*head);
    head->chunked(true);
    auto writer = std::make_shared<http::response_serializer<http::empty_body>>(*head);
    lowest(stream_).expires_after(kHeadDeadline);
    http::async_write_header(stream_, *writer, [self = this->shared_from_this(), head, writer](beast::error_code ec,
                                                                                                size_t) {
      if (ec) return self->close();
      std::weak_ptr<Session> weak = self;
      auto strand = self->stream_.get_executor();
      self->res_->stream->start([weak, strand] {
        asio::post(strand, [weak] {
          if (auto s = weak.lock()) s->pump(false);
        });
      });
      if constexpr (std::is_same_v<Stream, beast::tcp_stream>) self->watch_hangup();
      self->tick();
      self->pump(false);
    });
  }

  // A client that goes away closes its end; nothing else arrives on a stream.
  void watch_hangup() {
    lowest(stream_).socket().async_read_some(asio::buffer(sink_), [self = this->shared_from_this()](
                                                                      beast::error_code ec, size_t) {
      if (ec) return self->close();
      self->watch_hangup();
    });
  }

  void tick() {
    ping_.expires_after(kStreamPing);
    ping_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (ec || self->closed_) return;
      self->pump(true);
      self->tick();
    });
  }

  void pump(bool ping) {
    if (closed_ || writing_ || !res_ || !res_->stream) return;
    bool ended = false;
    std::string text = res_->stream->take(ended);
    if (text.empty() && ping) text = res_->stream->keepalive();
    if (text.empty() && !ended) return;
    writing_ = true;
    auto out = std::make_shared<std::string>(std::move(text));
    auto done = [self = this->shared_from_this(), out, ended](beast::error_code ec, size_t) {
      self->writing_ = false;
      if (ec || ended) return self->close();
      self->pump(false);
    };
    // A client that stops reading is dropped rather than buffered for.
    lowest(stream_).expires_after(kHeadDeadline);
    if (ended)
      asio::async_write(stream_, beast::buffers_cat(http::make_chunk(asio::buffer(*out)), http::make_chunk_last()),
                        done);
    else
      asio::async_write(stream_, http::make_chunk(asio::buffer(*out)), done);
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    ping_.cancel();
    beast::error_code ec;
    lowest(stream_).socket().shutdown(tcp::socket::shutdown_both, ec);
    lowest(stream_).close();
    res_.reset();
  }

  Stream stream_;
  Impl& m_;
  ConnectionLimits::Slot slot_;
  asio::steady_timer ping_;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<HttpRequest> req_;
  std::shared_ptr<HttpResponse> res_;
  bool keep_alive_ = true, writing_ = false, closed_ = false;
  char sink_[512];
};

// A connection over the caps gets a plain 503 and is closed.
void turn_away(tcp::socket socket, Impl& m) {
  HttpRequest none;
  HttpResponse res;
  m.router->refuse(none, res, 503, "连接过多，请稍后再试");
  auto text = std::make_shared<std::string>("HTTP/1.1 503 Service Unavailable\r\nContent-Type: " + res.content_type +
                                            "\r\nContent-Length: " + std::to_string(res.body_size()) +
                                            "\r\nConnection: close\r\nRetry-After: 5\r\n\r\n" + *res.body);
  auto sock = std::make_shared<tcp::socket>(std::move(socket));
  asio::async_write(*sock, asio::buffer(*text), [sock, text](beast::error_code, size_t) {
    beast::error_code ec;
    sock->shutdown(tcp::socket::shutdown_both, ec);
    sock->close(ec);
  });
}

void accept(Impl& m) {
  m.acceptor.async_accept(asio::make_strand(m.ioc), [&m](beast::error_code ec, tcp::socket socket) {
    if (m.stopping) return;
    if (!ec) {
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);  // small answers must not wait for delayed ACKs
      std::string address = socket.remote_endpoint(ignored).address().to_string();
      auto slot = m.limits.take(address);
      if (!slot) {
        turn_away(std::move(socket), m);
      } else if (m.tls) {
        using Tls = beast::ssl_stream<beast::tcp_stream>;
        std::make_shared<Session<Tls>>(Tls(beast::tcp_stream(std::move(socket)), *m.tls), m, std::move(*slot))
            ->start();
      } else {
        std::make_shared<Session<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), m, std::move(*slot))
            ->start();
      }
    } else if (ec == asio::error::no_descriptors) {
      // Out of file descriptors: wait a moment instead of spinning.
      auto pause = std::make_shared<asio::steady_timer>(m.ioc, std::chrono::milliseconds(100));
      pause->async_wait([&m, pause](beast::error_code) { accept(m); });
      return;
    }
    accept(m);
  });
}

}  // namespace

HttpServer::HttpServer(const Options& options) : impl_(std::make_unique<Impl>(options)) {}

HttpServer::~HttpServer() {
  stop();
  if (impl_->workers) impl_->workers->join();
}

int HttpServer::bind() {
  Impl& m = *impl_;
  if (m.options.tls()) {
    m.tls.emplace(ssl::context::tls_server);
    m.tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    beast::error_code ec;
    m.tls->use_certificate_chain_file(m.options.tls_cert, ec);
    if (!ec) m.tls->use_private_key_file(m.options.tls_key, ssl::context::pem, ec);
    if (ec) throw std::runtime_error("cannot load the TLS certificate or key");
  }
  beast::error_code ec;
  auto address = asio::ip::make_address(m.options.host == "localhost" ? "127.0.0.1" : m.options.host, ec);
  if (ec) throw std::runtime_error("cannot listen on " + m.options.host);
  tcp::endpoint at(address, static_cast<unsigned short>(m.options.port));
  m.acceptor.open(at.protocol(), ec);
  // SO_REUSEADDR only: SO_REUSEPORT would let a second service bind the same
  // port and silently split requests between two ledgers.
  if (!ec) m.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) m.acceptor.bind(at, ec);
  if (!ec) m.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw std::runtime_error("cannot listen on " + m.options.host + ":" + std::to_string(m.options.port));
  return m.acceptor.local_endpoint().port();
}

void HttpServer::run(Router& r) {
  Impl& m = *impl_;
  if (!m.acceptor.is_open()) throw std::logic_error("bind() first");
  m.router = &r;
  std::vector<std::thread> io;
  {
    SignalsBlocked blocked;
    m.workers = std::make_unique<asio::thread_pool>(kWorkerThreads);
    asio::post(m.ioc, [&m] { accept(m); });
    for (int i = 0; i < kIoThreads; ++i) io.emplace_back([&m] { m.ioc.run(); });
  }
  for (auto& t : io) t.join();
}

void HttpServer::stop() {
  if (!impl_) return;
  impl_->stopping = true;
  impl_->ioc.stop();
}

}  // namespace ledger
