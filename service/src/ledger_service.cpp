/*
 * Builds and runs the whole service. The constructor prepares the data directory, opens the
 * database, refuses a damaged file and migrates the schema. bind() creates the HTTP server, builds
 * the router with its origins and token check, and registers the route groups. run() serves until
 * stop() closes the event hub and then the server, and it needs bind() first.
 */
#include "ledger_service.h"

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
#include "event_stream.h"
#include "http_api.h"
#include "http_server.h"
#include "insights.h"
#include "oplog.h"
#include "orders.h"
#include "schema.h"
#include "settings.h"

namespace ledger {

namespace {

// One GiB, the body limit of the two restore routes.
constexpr size_t kRestoreBodyLimit = size_t{1} << 30;

std::filesystem::path prepare_data_dir(const std::filesystem::path& dir) {
  // Only the owner may enter the directory that holds ledger.db.
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0700);
  return dir / "ledger.db";
}

// A ledger with damaged pages would start and then fail most reads; the
// administrator must hear it at once, and restore from a backup.
void refuse_damaged(Database& db) {
  std::optional<std::string> damage;
  try {
    // A read that throws counts as damage too, so an unreadable file also stops the start.
    damage = db.read([](Connection& c) { return c.first_damage(); });
  } catch (const DbError& e) {
    damage = e.what();
  }
  if (damage)
    throw std::runtime_error("the ledger " + db.file().string() + " is damaged (" + *damage +
                             "); restore it from a backup");
}

}  // namespace

struct LedgerService::Impl {
  Options options;
  Database db;
  EventHub hub;
  SignInGate sign_in;
  // Members are built in declaration order, so db, hub, options and sign_in exist before services
  // is made from them.
  Services services{db, hub, options, sign_in};
  std::unique_ptr<Router> router;
  std::unique_ptr<HttpServer> server;

  // The function-try-block turns a DbError from opening, checking or migrating into a
  // runtime_error.
  explicit Impl(Options o) try : options(std::move(o)), db(prepare_data_dir(options.data_dir)) {
    init_crypto();
    refuse_damaged(db);
    db.write([](Connection& c) { migrate(c); }, false);
  } catch (const DbError& e) {
    throw std::runtime_error(std::string("cannot open the ledger: ") + e.what());
  }
};

LedgerService::LedgerService(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

LedgerService::~LedgerService() { stop(); }

int LedgerService::bind() {
  Impl& m = *impl_;
  m.server = std::make_unique<HttpServer>(m.options);
  int port = m.server->bind();

  // The service's own origin names the port just bound.
  std::set<std::string> origins = {"quillory://localhost", own_origin(m.options, port)};
  origins.insert(m.options.allow_origins.begin(), m.options.allow_origins.end());
  Services* s = &m.services;
  // The router gets the set built above as its allowed origins and checks each token through
  // authenticate with these services.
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
  // A restore carries a whole ledger: the dump of 500,000 orders is ~430 MB,
  // its JSON workbook rows about as much.
  r.limit_body("POST", "/api/restore/sql", kRestoreBodyLimit);
  r.limit_body("POST", "/api/restore/excel", kRestoreBodyLimit);
  return port;
}

void LedgerService::run() {
  if (!impl_->server) throw std::logic_error("bind() first");
  impl_->server->run(*impl_->router);
}

void LedgerService::stop() {
  // Before bind() there is no server, so stop() returns at once; the destructor relies on this.
  if (!impl_ || !impl_->server) return;
  impl_->hub.close_all();
  impl_->server->stop();
}

}  // namespace ledger
