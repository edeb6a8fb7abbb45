// Reading one snapshot through two connections at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db.h"
#include "ledger_fixture.h"

namespace {

std::int64_t counter(ledger::Connection& c) {
  ledger::Stmt q = c.prepare("SELECT v FROM counter");
  q.step();
  return q.i64(0);
}

void count_up(ledger::Database& db) {
  db.write([](ledger::Connection& c) { c.exec("UPDATE counter SET v = v + 1"); });
}

}  // namespace

TEST(Database, BothConnectionsOfAPairReadOneSnapshot) {
  auto dir = ledger_test::make_temp_dir();
  {
    ledger::Database db(dir / "ledger.db");
    db.write([](ledger::Connection& c) { c.exec_script("CREATE TABLE counter (v INTEGER); INSERT INTO counter VALUES (0);"); });

    // Writes commit as fast as they can while pairs begin: were the second
    // snapshot taken at its own first read, some pair would see two states.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      while (!stop) count_up(db);
    });
    std::int64_t seen = 0;
    for (int i = 0; i < 300; ++i)
      db.read_pair([&](ledger::Connection& a, ledger::Connection& b) {
        seen = counter(a);
        std::this_thread::yield();
        EXPECT_EQ(counter(b), seen) << "pair " << i;
      });
    stop = true;
    writer.join();
    EXPECT_GT(seen, 0);  // the writes did race the pairs

    // A write that commits while the pair reads stays out of both halves.
    db.read_pair([&](ledger::Connection& a, ledger::Connection& b) {
      std::int64_t before = counter(a);
      std::thread([&] { count_up(db); }).join();
      EXPECT_EQ(counter(a), before);
      EXPECT_EQ(counter(b), before);
      seen = before;
    });
    EXPECT_EQ(db.read([](ledger::Connection& c) { return counter(c); }), seen + 1);
  }
  std::filesystem::remove_all(dir);
}
