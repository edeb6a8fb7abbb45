// save_backup_bundle through the call path (gate, dispatcher, worker task,
// argument decoding, two atomic writes, pruning, reply) against writing and
// fsyncing the same bytes directly.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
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

void write_and_sync(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  ::close(fd);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 11;
  char pattern[] = "/tmp/quillory-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::filesystem::path home = pattern;
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");

  std::mt19937 rng(7);
  std::string excel(2 * 1024 * 1024, '\0');
  for (auto& c : excel) c = static_cast<char>(rng() & 0xFF);
  excel[0] = 'P', excel[1] = 'K';
  std::string sql = "-- QUILLORY_SQL_BACKUP\n";
  while (sql.size() < 2 * 1024 * 1024) sql += "INSERT INTO orders VALUES (1, '客户 张三', 12.5, 'ton');\n";
  sql.resize(2 * 1024 * 1024);
  while ((static_cast<unsigned char>(sql.back()) & 0xC0) == 0x80 || static_cast<unsigned char>(sql.back()) >= 0xC0)
    sql.pop_back();

  // The body as the client sends it: the workbook as a JSON array of numbers.
  std::string numbers = "[";
  for (unsigned char c : excel) {
    char digits[4];
    auto end = std::to_chars(digits, digits + 4, static_cast<unsigned>(c)).ptr;
    numbers.append(digits, end);
    numbers += ",";
  }
  numbers.back() = ']';
  AppContext app = build_app_context(AssetTable{});
  std::string key = "bench-key-0123456789";
  BuiltinState state;
  qhost::CallEnv env{key, nullptr, [](std::function<void()> task) { std::thread(std::move(task)).detach(); },
                     "bench", [](std::function<void()> task) { task(); }, nullptr};

  std::vector<double> command_ms, direct_ms;
  for (int i = 0; i < rounds; ++i) {
    std::string body = "{\"excelBytes\":" + numbers + ",\"sql\":" + json_quote(sql) + ",\"fileStem\":\"ledger-bench-" +
                       std::to_string(i) + "\",\"retention\":5}";
    auto waiter = std::make_shared<Waiter>();
    auto start = Clock::now();
    handle_call(app, state, env, qhost::Call{"save_backup_bundle", qhost::kPageOrigin, key, std::move(body), true, "main", "main"},
                waiter);
    waiter->wait();
    command_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!waiter->ok) {
      std::fprintf(stderr, "command failed: %s\n", waiter->value.c_str());
      return 1;
    }

    std::filesystem::create_directories(home / "direct");
    start = Clock::now();
    write_and_sync((home / "direct" / "x.sql").string(), sql);
    write_and_sync((home / "direct" / "x.xlsx").string(), excel);
    direct_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::size_t body_size = numbers.size() + sql.size();
  std::printf("save_backup_bundle, 2 MiB workbook (%zu bytes of JSON numbers) + 2 MiB dump, %d rounds, median:\n",
              numbers.size(), rounds);
  std::printf("  %-34s %8.1f ms\n", "through the call path", median(command_ms));
  std::printf("  %-34s %8.1f ms\n", "direct write + fsync of the bytes", median(direct_ms));
  std::printf("  %-34s %8.2fx (goal: within 2x)\n", "ratio", median(command_ms) / median(direct_ms));
  std::printf("  body %zu bytes\n", body_size);
  std::filesystem::remove_all(home);
  return 0;
}
