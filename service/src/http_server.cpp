#include "http_server.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace ledger {
namespace {

constexpr size_t kBodyLimit = 32u * 1024 * 1024;
constexpr size_t kWorkerThreads = 64;  // event streams hold one each

HttpRequest convert(const httplib::Request& r) {
  HttpRequest out;
  out.method = r.method;
  out.path = r.path;
  auto q = r.target.find('?');
  if (q != std::string::npos) out.query = r.target.substr(q + 1);
  for (const auto& [k, v] : r.headers) out.headers.add(k, v);
  out.body = r.body;
  out.peer = r.remote_addr;
  return out;
}

// Blocks one worker per stream, waiting for the body's wake-ups.
void stream(const std::shared_ptr<StreamBody>& body, const std::string& type, httplib::Response& res) {
  struct Signal {
    std::mutex m;
    std::condition_variable cv;
    bool woken = false;
  };
  auto signal = std::make_shared<Signal>();
  body->start([signal] {
    std::lock_guard lock(signal->m);
    signal->woken = true;
    signal->cv.notify_all();
  });
  res.set_chunked_content_provider(type, [body, signal](size_t, httplib::DataSink& sink) {
    bool ended = false;
    std::string text = body->take(ended);
    if (text.empty() && !ended) {
      std::unique_lock lock(signal->m);
      signal->cv.wait_for(lock, std::chrono::seconds(15), [&] { return signal->woken; });
      bool woken = signal->woken;
      signal->woken = false;
      lock.unlock();
      text = woken ? body->take(ended) : body->keepalive();
    }
    if (!text.empty() && !sink.write(text.data(), text.size())) return false;
    if (ended) sink.done();
    return true;
  });
}

void convert(HttpResponse& from, httplib::Response& to) {
  to.status = from.status;
  for (const auto& [k, v] : from.headers.entries()) to.set_header(k.c_str(), v);
  if (from.stream) {
    stream(from.stream, from.content_type, to);
  } else if (from.body) {
    auto body = from.body;
    to.set_content_provider(body->size(), from.content_type.c_str(),
                            [body](size_t offset, size_t length, httplib::DataSink& sink) {
                              return sink.write(body->data() + offset, std::min(length, body->size() - offset));
                            });
  }
}

thread_local std::chrono::steady_clock::time_point request_start{};

}  // namespace

struct HttpServer::Impl {
  const Options& options;
  std::unique_ptr<httplib::Server> server;
};

HttpServer::HttpServer(const Options& options) : impl_(new Impl{options, nullptr}) {}

HttpServer::~HttpServer() { stop(); }

int HttpServer::bind() {
  Impl& m = *impl_;
  if (m.options.tls()) {
    m.server = std::make_unique<httplib::SSLServer>(m.options.tls_cert.c_str(), m.options.tls_key.c_str());
    if (!m.server->is_valid()) throw std::runtime_error("cannot load the TLS certificate or key");
  } else {
    m.server = std::make_unique<httplib::Server>();
  }
  httplib::Server& s = *m.server;
  s.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  s.set_payload_max_length(kBodyLimit);
  s.set_keep_alive_max_count(100000);
  s.set_tcp_nodelay(true);  // small answers must not wait for delayed ACKs
  // SO_REUSEADDR only: the library's default SO_REUSEPORT would let a second
  // service bind the same port and silently split requests between two ledgers.
  s.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  if (m.options.port == 0) {
    int port = s.bind_to_any_port(m.options.host);
    if (port < 0) throw std::runtime_error("cannot listen on " + m.options.host);
    return port;
  }
  if (!s.bind_to_port(m.options.host.c_str(), m.options.port))
    throw std::runtime_error("cannot listen on " + m.options.host + ":" + std::to_string(m.options.port));
  return m.options.port;
}

void HttpServer::run(Router& r) {
  if (!impl_->server) throw std::logic_error("bind() first");
  httplib::Server& s = *impl_->server;
  Router* router = &r;
  auto handler = [router](const httplib::Request& req, httplib::Response& res) {
    HttpRequest in = convert(req);
    HttpResponse out;
    router->dispatch(in, out);
    convert(out, res);
  };
  s.Get(".*", handler);
  s.Post(".*", handler);
  s.Put(".*", handler);
  s.Patch(".*", handler);
  s.Delete(".*", handler);
  s.Options(".*", handler);
  s.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    request_start = std::chrono::steady_clock::now();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.set_error_handler(
      httplib::Server::HandlerWithResponse([router](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty() || res.content_provider_) return httplib::Server::HandlerResponse::Unhandled;
        HttpRequest in = convert(req);
        HttpResponse out;
        router->refuse(in, out, res.status);
        convert(out, res);
        return httplib::Server::HandlerResponse::Handled;
      }));
  s.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    double ms = 0;
    if (request_start.time_since_epoch().count() != 0)
      ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - request_start).count();
    request_start = {};
    // The path only: the event stream's token travels in the query. Control
    // characters from a decoded path would forge log lines.
    std::string path = req.path;
    for (char& ch : path)
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
    std::fprintf(stderr, "%s %s %d %.1fms\n", req.method.c_str(), path.c_str(), res.status, ms);
  });
  s.listen_after_bind();
}

void HttpServer::stop() {
  if (impl_ && impl_->server) impl_->server->stop();
}

}  // namespace ledger
