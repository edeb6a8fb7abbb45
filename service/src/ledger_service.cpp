#include "ledger_service.h"

#include <httplib.h>
#include <sys/stat.h>

#include <set>
#include <stdexcept>

#include "auth.h"
#include "backup.h"
#include "catalogue.h"
#include "client_files.h"
#include "customers.h"
#include "db.h"
#include "event_hub.h"
#include "http_api.h"
#include "insights.h"
#include "oplog.h"
#include "orders.h"
#include "schema.h"
#include "settings.h"

namespace ledger {

namespace {

constexpr size_t kBodyLimit = 32u * 1024 * 1024;
constexpr size_t kWorkerThreads = 64;  // event streams hold one each

std::filesystem::path prepare_data_dir(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0700);
  return dir / "ledger.db";
}

}  // namespace

struct LedgerService::Impl {
  Options options;
  Database db;
  EventHub hub;
  Services services{db, hub, options};
  std::unique_ptr<httplib::Server> server;
  std::unique_ptr<Router> router;
  int port = 0;

  explicit Impl(Options o) : options(std::move(o)), db(prepare_data_dir(options.data_dir)) {
    init_crypto();
    db.write([](Connection& c) { migrate(c); }, false);
  }
};

LedgerService::LedgerService(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

LedgerService::~LedgerService() { stop(); }

int LedgerService::bind() {
  Impl& m = *impl_;
  if (m.options.tls()) {
    m.server = std::make_unique<httplib::SSLServer>(m.options.tls_cert.c_str(), m.options.tls_key.c_str());
    if (!m.server->is_valid()) throw std::runtime_error("cannot load the TLS certificate or key");
  } else {
    m.server = std::make_unique<httplib::Server>();
  }
  m.server->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  m.server->set_payload_max_length(kBodyLimit);
  m.server->set_keep_alive_max_count(100000);
  m.server->set_tcp_nodelay(true);  // small answers must not wait for delayed ACKs
  // SO_REUSEADDR only: the library's default SO_REUSEPORT would let a second
  // service bind the same port and silently split requests between two ledgers.
  m.server->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  if (m.options.port == 0) {
    m.port = m.server->bind_to_any_port(m.options.host);
    if (m.port < 0) throw std::runtime_error("cannot listen on " + m.options.host);
  } else {
    if (!m.server->bind_to_port(m.options.host.c_str(), m.options.port))
      throw std::runtime_error("cannot listen on " + m.options.host + ":" + std::to_string(m.options.port));
    m.port = m.options.port;
  }

  std::set<std::string> origins = {"quillory://localhost", own_origin(m.options, m.port)};
  origins.insert(m.options.allow_origins.begin(), m.options.allow_origins.end());
  Services* s = &m.services;
  m.router = std::make_unique<Router>(CorsPolicy(origins),
                                      [s](const std::string& token) { return authenticate(*s, token); });
  Router& r = *m.router;
  register_auth_routes(r, m.services);
  register_event_routes(r, m.services);
  register_settings_routes(r, m.services);
  register_catalogue_routes(r, m.services);
  register_customer_routes(r, m.services);
  register_order_routes(r, m.services);
  register_insight_routes(r, m.services);
  register_log_routes(r, m.services);
  register_backup_routes(r, m.services);
  register_client_routes(r, m.services);
  r.install(*m.server);
  return m.port;
}

void LedgerService::run() {
  if (!impl_->server) throw std::logic_error("bind() first");
  impl_->server->listen_after_bind();
}

void LedgerService::stop() {
  if (!impl_ || !impl_->server) return;
  impl_->hub.close_all();
  impl_->server->stop();
}

}  // namespace ledger
