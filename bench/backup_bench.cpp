// save_backup_bundle through the call path (gate, dispatcher, worker task,
// argument decoding, two atomic writes, one folder flush, pruning, reply)
// against its floor: the least any program must do to store the same pair
// safely and keep five, that is create both files fresh, write them, flush
// each and the folder once, and delete the pair that falls out of the five
// kept, as the command's pruning does. The goal is a ratio against that
// floor; the floor's writes alone are printed beside it, so that the cost
// of the deletes is in plain sight. Rounds of the two alternate, each with
// new file names, in one run. The baseline writes from memory it has
// written before; the command's body is new memory each round, as every
// call's is.
//
// Sizes: a 2 MiB workbook with a 2 MiB dump, and a five-year shop's pair:
// the workbook the client's writer builds from bench/scale's ledger at
// 100,000 orders (29,166,742 bytes) and that ledger's dump (184,502,376
// bytes). Workbook bytes are random (they are deflate output); the dump is
// made of the service's own kinds of lines, three items an order.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>

#include "app_context.h"
#include "calls.h"
#include "json_args.h"

using namespace quillory;
using Clock = std::chrono::steady_clock;

namespace {

struct Waiter : qhost::Responder {
  std::mutex m;
  std::condition_variable cv;
  bool done = false, ok = false;
  std::string value;
  void resolve(std::string json) override { set(true, std::move(json)); }
  void reject(std::string json) override { set(false, std::move(json)); }
  void set(bool good, std::string json) {
    std::lock_guard lock(m);
    done = true, ok = good, value = std::move(json);
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }
};

void fail(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

// A new file, written whole and flushed. The bytes go through a small
// buffer, as the command's do: on a hypervisor with shadow page tables the
// kernel reads a large buffer far slower than a small one that stays in
// the cache, and the floor is the least a program must spend.
void write_fresh(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fail(path.string());
  static char stage[256 * 1024];
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t chunk = std::min(sizeof stage, bytes.size() - done);
    std::memcpy(stage, bytes.data() + done, chunk);
    for (std::size_t written = 0; written < chunk;) {
      ssize_t n = ::write(fd, stage + written, chunk - written);
      if (n < 0) fail(path.string());
      written += static_cast<std::size_t>(n);
    }
    done += chunk;
  }
  if (::fsync(fd) != 0) fail(path.string());
  ::close(fd);
}

void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) fail(folder.string());
  ::close(fd);
}

std::string random_workbook(std::size_t size, std::mt19937_64& rng) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t r = rng();
    std::memcpy(bytes.data() + i, &r, std::min<std::size_t>(8, size - i));
  }
  bytes.replace(0, 4, "PK\x03\x04", 4);
  return bytes;
}

// A dump of the service's shape, cut at a line end at about `size` bytes.
std::string shop_dump(std::size_t size) {
  std::string sql =
      "-- QUILLORY_SQL_BACKUP\n-- schema_version: 1\n-- revision: 99cd787b0d7f1198ab7a114eb555f728376b74bf5f80173090d94b5ada31fc2c\n";
  sql.reserve(size + 1024);
  const char* names[] = {"王建国", "李建国", "张建国", "刘建国", "陈建国"};
  const char* notes[] = {"", "送到工地，卸在东门", "", "月结"};
  const char* items[][3] = {{"STONE_0_5", "0.5石", "aggregate"}, {"CEMENT_325", "325水泥", "cement"},
                            {"BRICK_STD", "标砖", "brick"}};
  char line[1024];
  for (int order = 1; sql.size() < size; ++order) {
    int n = std::snprintf(line, sizeof line,
                          "INSERT INTO orders (id, order_no, customer_id, status, payment_status, price_source, "
                          "sold_at, notes, subtotal, freight_total, total_amount, created_at, updated_at) VALUES "
                          "(%d, 'SO2021%04d-%04d', %d, 'confirmed', 'paid', 'manual', '2021-12-17T09:05:36', '%s', "
                          "%d0000, 346680000, %d0000, '2026-12-16T08:40:34+08:00', '2026-12-16T08:40:34+08:00');\n",
                          order, order % 10000, order % 55, order % 500 + 1, notes[order % 4], order * 7 % 999983,
                          order * 11 % 999983);
    sql.append(line, n);
    for (int k = 0; k < 3; ++k) {
      n = std::snprintf(line, sizeof line,
                        "INSERT INTO order_items (id, order_id, position, product_id, product_code, product_name, "
                        "category, sale_mode, vehicle_type, quantity, quantity_unit, unit_price, freight_amount, "
                        "goods_amount, line_amount, stat_ton, weight_ton, volume_m3, bag_weight_kg, tare_weight_ton, "
                        "gross_weight_ton, net_weight_ton) VALUES (%d, %d, %d, %d, '%s', '%s', '%s', 'bag', NULL, "
                        "%d0000, 'bag', 25370000, 0, 4541230000, 4541230000, 8950000, NULL, NULL, 50, NULL, NULL, "
                        "NULL); -- %s\n",
                        order * 3 + k, order, k, k + 4, items[k][0], items[k][1], items[k][2], order % 9973,
                        names[order % 5]);
      sql.append(line, n);
    }
  }
  return sql;
}

// The call body as the client sends it: the workbook as a JSON array of
// numbers, the dump as a JSON string.
std::string call_body(const std::string& excel, const std::string& sql) {
  std::string body = "{\"excelBytes\":[";
  body.reserve(excel.size() * 4 + sql.size() * 11 / 10 + 128);
  for (unsigned char c : excel) {
    char digits[4];
    body.append(digits, std::to_chars(digits, digits + 4, static_cast<unsigned>(c)).ptr);
    body += ',';
  }
  body.back() = ']';
  body += ",\"sql\":" + json_quote(sql) + ",\"fileStem\":\"ledger-bench\",\"retention\":5}";
  return body;
}

struct Figures {
  double median, low, high;
};

Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

void measure(const char* title, const std::string& excel, const std::string& sql, int rounds,
             const std::filesystem::path& home, int& serial) {
  const std::string body = call_body(excel, sql);
  AppContext app = build_app_context(AssetTable{});
  const std::string key = "bench-key-0123456789";
  BuiltinState state;
  qhost::CallEnv env{key, nullptr, [](std::function<void()> task) { std::thread(std::move(task)).detach(); },
                     "bench", [](std::function<void()> task) { task(); }, nullptr};
  const auto direct = home / "direct";
  std::filesystem::create_directories(direct);

  auto run_command = [&] {
    // The stem is the body's, with a serial number: a new pair each round.
    std::string round_body = body;
    auto at = round_body.rfind("ledger-bench");
    round_body.replace(at, 12, "ledger-b" + std::to_string(++serial));
    auto waiter = std::make_shared<Waiter>();
    auto start = Clock::now();
    handle_call(app, state, env,
                qhost::Call{"save_backup_bundle", qhost::kPageOrigin, key, std::move(round_body), true, "main", "main"},
                waiter);
    waiter->wait();
    double ms = ms_since(start);
    if (!waiter->ok) {
      std::fprintf(stderr, "command failed: %s\n", waiter->value.c_str());
      std::exit(1);
    }
    return ms;
  };
  // The pairs the baseline keeps, oldest first: like the command, five.
  std::deque<std::string> kept;
  struct Floor {
    double writes_ms, total_ms;  // the pair stored; and the 6th pair deleted too
  };
  auto run_floor = [&] {
    const std::string stem = "ledger-d" + std::to_string(++serial);
    auto start = Clock::now();
    write_fresh(direct / (stem + ".sql"), sql);
    write_fresh(direct / (stem + ".xlsx"), excel);
    sync_folder(direct);
    const double writes_ms = ms_since(start);
    kept.push_back(stem);
    if (kept.size() > 5) {
      for (const char* extension : {".sql", ".xlsx"}) std::filesystem::remove(direct / (kept.front() + extension));
      kept.pop_front();
    }
    return Floor{writes_ms, ms_since(start)};
  };

  // Warm-up, not counted; then enough rounds on both sides that every
  // counted floor round deletes a pair, as every counted call prunes one.
  for (int i = 0; i < 5; ++i) run_command(), run_floor();
  std::vector<double> command_ms, floor_ms, writes_ms, ratios;
  for (int i = 0; i < rounds; ++i) {
    double c;
    Floor f;
    if (i % 2 == 0) c = run_command(), f = run_floor();
    else f = run_floor(), c = run_command();
    command_ms.push_back(c), floor_ms.push_back(f.total_ms), writes_ms.push_back(f.writes_ms);
    ratios.push_back(c / f.total_ms);
  }
  auto c = figures(command_ms), f = figures(floor_ms), w = figures(writes_ms), r = figures(ratios);
  std::printf("%s: %.1f MiB workbook (%.1f MiB of JSON numbers) + %.1f MiB dump, %d rounds each, interleaved\n", title,
              excel.size() / 1048576.0, (body.find(",\"sql\"") - 14) / 1048576.0, sql.size() / 1048576.0, rounds);
  std::printf("  %-52s %8.1f ms  (%.1f-%.1f)\n", "save_backup_bundle, median (min-max)", c.median, c.low, c.high);
  std::printf("  %-52s %8.1f ms  (%.1f-%.1f)\n", "floor: fresh pair, 3 fsyncs, the 6th pair deleted", f.median, f.low,
              f.high);
  std::printf("  %-52s %8.2fx  goal <= 1.6x  (paired rounds %.2f-%.2fx)\n", "  command / floor, medians", c.median / f.median,
              r.low, r.high);
  std::printf("  %-52s %8.1f ms  (%.1f-%.1f)\n", "for reference, the floor's writes alone (no delete)", w.median, w.low,
              w.high);
  std::printf("  %-52s %8.2fx\n", "  command / writes alone, medians", c.median / w.median);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 11;
  const bool large = !(argc > 2 && std::string(argv[2]) == "small");
  // Next to where the program writes: a folder under the home folder's disk
  // unless BENCH_DIR says otherwise.
  const char* base = std::getenv("BENCH_DIR");
  std::string pattern = std::string(base ? base : "/tmp") + "/quillory-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) fail(pattern);
  const std::filesystem::path home = pattern;
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_DOCUMENTS_DIR");

  std::mt19937_64 rng(7);
  int serial = 0;
  std::string dump = shop_dump(2 << 20);
  measure("2 MiB + 2 MiB", random_workbook(2 << 20, rng), dump, rounds, home, serial);
  if (large) {
    dump = shop_dump(184502376);
    measure("100,000 orders", random_workbook(29166742, rng), dump, std::max(5, rounds / 2 + 1), home, serial);
  }
  std::filesystem::remove_all(home);
  return 0;
}
