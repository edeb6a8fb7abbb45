// What every figure group of the ledger benchmark shares: the service under
// test (its own process on a scratch data dir), a signed-in client and a
// load loop that measures request rates and latencies.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace bench {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t);
// prefix + number (GCC 12 at -O3 warns falsely on "x" + std::to_string(n)).
std::string numbered(const char* prefix, int n);

// A server process on a port of its own, ended with the object.
class Process {
 public:
  Process(const std::vector<std::string>& argv, int port, std::string probe);
  virtual ~Process() { end(); }
  void end();  // stops it and waits; once
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // Blocks until `probe` answers; false when it did not start.
  bool wait_ready();

 private:
  int port_;
  std::string probe_;
  pid_t pid_ = -1;
};

// The service, on a scratch data dir.
class Service : public Process {
 public:
  Service(const std::string& exe, int port);
  ~Service() override;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  static std::filesystem::path scratch_dir();
  std::filesystem::path dir_ = scratch_dir();
};

// The minimal reference server, reading the service's database.
class Reference : public Process {
 public:
  Reference(const std::string& exe, const std::filesystem::path& data_dir, int port)
      : Process({exe, data_dir.string(), std::to_string(port)}, port, "/api/orders?page_size=1") {}
};

struct Bench {
  Service& service;
  std::string reference_exe;
  httplib::Client& cli;  // long time-outs, for setup and single timings
  httplib::Headers auth;
  std::int64_t customer = 0;
  double seconds = 3;  // per load figure
  int orders = 0;      // made through at_least_orders
};

// Creates orders of two lines until the bench has made `n`.
void at_least_orders(Bench& b, int n);

struct Figures {
  double rate = 0, p50 = 0, p99 = 0;
  size_t errors = 0;
};

// Runs `request` on `connections` keep-alive clients for `seconds`.
Figures load(int port, int connections, double seconds,
             const std::function<httplib::Result(httplib::Client&)>& request);
void print(const char* what, const Figures& f);

// An order of two lines as the client sends it.
json order_body(std::int64_t customer, int i);

// The figure groups, run in this order.
void order_rates(Bench& b);
void sign_in_flood(Bench& b);
void server_figures(Bench& b);
void backup_figures(Bench& b);
void export_memory(Bench& b);  // after backup_figures: needs its 10,000 orders

}  // namespace bench
