// The HTTP layer under load and abuse: idle streams and slow sockets hold
// nothing others need, the connection caps refuse cleanly, large restores
// arrive whole, and compressed answers decode to the same bytes.
#include <arpa/inet.h>
#include <brotli/decode.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <thread>
#include <vector>

#include "../../bench/scale_bench/shop_data.h"
#include "answer_encoding.h"
#include "connection_limits.h"
#include "event_hub.h"
#include "ledger_fixture.h"

namespace ledger_test {
namespace {

using Clock = std::chrono::steady_clock;

// A socket to the service from `from` (127.0.0.x), or -1.
int connect_from(int port, const char* from = "127.0.0.1") {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &a.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  // The comma expression closes the socket and then returns -1.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return ::close(fd), -1;
  // A 10 s receive timeout makes read_all and the single recv calls in the tests return instead of
  // blocking forever.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

void send_text(int fd, const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// Everything the service sends until it closes or goes quiet for 10 s.
std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

struct RawReply {
  int status = 0;
  std::string head, body;
  std::string header(const std::string& name) const {
    // Searching for CRLF, the name and ": " skips the status line and matches the name exactly,
    // case included. The +4 skips the CRLF and the ": ". A missing header gives "".
    auto at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 4;
    return head.substr(at, head.find("\r\n", at) - at);
  }
};

// One request on its own connection, answer read as sent (not decoded).
RawReply raw_get(int port, const std::string& path, const std::string& headers) {
  int fd = connect_from(port);
  send_text(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n");
  std::string all = read_all(fd);
  ::close(fd);
  RawReply r;
  size_t end = all.find("\r\n\r\n");
  // A reply shorter than 12 bytes or with no blank line leaves status at 0. Offset 9 skips
  // "HTTP/1.1 ", so "HTTP/1.1 304 Not Modified" gives 304.
  if (all.size() < 12 || end == std::string::npos) return r;
  r.status = std::atoi(all.c_str() + 9);
  // The head keeps its final CRLF, so header() also finds the end of the last header line.
  r.head = all.substr(0, end + 2);
  r.body = all.substr(end + 4);
  return r;
}

std::string gunzip(const std::string& in) {
  z_stream z{};
  // A window of 15 + 16 makes zlib accept only gzip framing. Any result other than Z_STREAM_END,
  // including truncated input, returns a marker string so that the comparisons fail visibly.
  inflateInit2(&z, 15 + 16);
  std::string out;
  char buf[65536];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "(not gzip)";
}

std::string unbrotli(const std::string& in) {
  auto* d = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out;
  size_t avail_in = in.size();
  auto* next_in = reinterpret_cast<const uint8_t*>(in.data());
  BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Loops only while the decoder wants more room for output. Needing more input or hitting an
  // error ends the loop, and the result is then the marker string.
  while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buf[65536];
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    rc = BrotliDecoderDecompressStream(d, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  }
  BrotliDecoderDestroyInstance(d);
  return rc == BROTLI_DECODER_RESULT_SUCCESS ? out : "(not br)";
}

bool answers_status(Ledger& l) {
  // A new connection with 10 s connect and read limits each time. Only a 200 counts.
  httplib::Client cli("127.0.0.1", l.port());
  cli.set_connection_timeout(10, 0);
  cli.set_read_timeout(10, 0);
  auto r = cli.Get("/api/auth/status");
  return r && r->status == 200;
}

}  // namespace

// Bounds are generous: the point is an answer at all, not its speed.
TEST_F(LedgerTest, IdleStreamsAndSlowSocketsHoldNothingOthersNeed) {
  std::vector<std::string> tokens;
  // Eight sessions for the same user. The 100 streams below rotate through them by i % 8, giving
  // 12 or 13 streams each.
  for (int i = 0; i < 8; ++i) tokens.push_back(ledger->login("admin", "secret"));
  std::vector<int> held;
  for (int i = 0; i < 100; ++i) {
    int fd = connect_from(ledger->port(), "127.0.0.2");
    send_text(fd, "GET /api/events?session_token=" + tokens[static_cast<size_t>(i) % tokens.size()] +
                      " HTTP/1.1\r\nHost: x\r\n\r\n");
    held.push_back(fd);
  }
  for (int i = 0; i < 80; ++i) {
    int fd = connect_from(ledger->port(), "127.0.0.3");
    send_text(fd, "GET /api/auth/status HTTP/1.1\r\nHo");  // and never more
    held.push_back(fd);
  }
  auto start = Clock::now();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(answers_status(*ledger)) << i;
  EXPECT_EQ(get("/api/customers?page_size=10").status, 200);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  // Every stream got its greeting: none waits for a worker.
  for (int i = 0; i < 100; ++i) {
    char buf[512];
    // The first 100 held sockets are the event streams. Each one must already have an answer
    // containing 200.
    ssize_t n = ::recv(held[static_cast<size_t>(i)], buf, sizeof buf, 0);
    ASSERT_GT(n, 0) << "stream " << i;
    EXPECT_NE(std::string(buf, static_cast<size_t>(n)).find("200"), std::string::npos);
  }
  for (int fd : held) ::close(fd);
}

// One header byte every 3 s keeps no connection past the head's deadline.
TEST(Server, ATricklingHeadIsCutOff) {
  Ledger l;
  int fd = connect_from(l.port());
  const std::string head = "GET /api/auth/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaa\r\n\r\n";
  auto start = Clock::now();
  bool cut = false;
  // Sends one byte, then waits up to 3 s for a reply or a close, so the whole head would take
  // minutes. The service must cut the connection within the 40 s bound.
  for (char c : head) {
    if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) {
      cut = true;
      break;
    }
    char buf[256];
    timeval tv{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A close (0) or an error other than the timeout counts as cut, as does a failed send. An
    // answer means the head got through before any cut, which leaves cut false.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      cut = true;
      break;
    }
    if (n > 0) break;  // answered: the head was complete
  }
  ::close(fd);
  EXPECT_TRUE(cut);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(40));
}

TEST(Server, ConnectionCapsRefuseCleanly) {
  Ledger l;
  auto caps = ledger::ConnectionLimits::for_open_files();
  std::vector<int> held;
  for (size_t i = 0; i < caps.per_address(); ++i) {
    int fd = connect_from(l.port(), "127.0.0.4");
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int over = connect_from(l.port(), "127.0.0.4");
  std::string refused = read_all(over);
  ::close(over);
  // The refusal is a complete 503 answer with a message, read until the service closes, not a
  // silently dropped socket.
  EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused;
  EXPECT_NE(refused.find("连接过多，请稍后再试"), std::string::npos);
  // Another address is not affected, and a freed slot is taken again.
  EXPECT_TRUE(answers_status(l));
  ::close(held.back());
  held.pop_back();
  // Gives the service time to see the close and release the slot before the address connects
  // again.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int again = connect_from(l.port(), "127.0.0.4");
  send_text(again, "GET /api/auth/status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(read_all(again).rfind("HTTP/1.1 200", 0), 0u);
  ::close(again);
  for (int fd : held) ::close(fd);
}

TEST(Server, CapsCountPerAddressAndOverall) {
  // The outcomes below show 2 connections allowed per address and 3 in all. a3 is refused by the
  // per-address cap, b1 takes the third slot overall, and b2 is refused by the total although b
  // holds only one.
  ledger::ConnectionLimits caps(3, 2);
  auto a1 = caps.take("a"), a2 = caps.take("a"), a3 = caps.take("a");
  EXPECT_TRUE(a1 && a2);
  EXPECT_FALSE(a3);
  auto b1 = caps.take("b"), b2 = caps.take("b");
  EXPECT_TRUE(b1);
  EXPECT_FALSE(b2);  // overall
  // Resetting a taken handle gives its slot back, so b fits again.
  a1.reset();
  EXPECT_TRUE(caps.take("b"));
}

// A session's streams are capped, and a stream whose client went away is
// noticed within seconds, freeing its place.
TEST_F(LedgerTest, StreamsPerSessionAreCappedAndGoneClientsNoticed) {
  std::vector<int> streams;
  // Opens the session's full allowance of streams, each confirmed by its first bytes. One more
  // stream on the same token must get 429.
  for (size_t i = 0; i < ledger::EventHub::kStreamsPerSession; ++i) {
    int fd = connect_from(ledger->port());
    send_text(fd, "GET /api/events?session_token=" + token + " HTTP/1.1\r\nHost: x\r\n\r\n");
    char buf[256];
    ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
    streams.push_back(fd);
  }
  Reply over = ledger->call("GET", "/api/events?session_token=" + token);
  EXPECT_EQ(over.status, 429);
  EXPECT_EQ(over.message(), "这个登录打开的事件连接过多，请关闭多余的窗口");
  ::close(streams.back());
  streams.pop_back();
  bool reopened = false;
  // Retries every 200 ms for up to 15 s after closing one stream, until the service notices the
  // gone client. A success needs more than 12 bytes, starting with "HTTP/1.1 200".
  for (auto until = Clock::now() + std::chrono::seconds(15); !reopened && Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int fd = connect_from(ledger->port());
    send_text(fd, "GET /api/events?session_token=" + token + " HTTP/1.1\r\nHost: x\r\n\r\n");
    char buf[64];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    reopened = n > 12 && std::string(buf, 12) == "HTTP/1.1 200";
    if (reopened) streams.push_back(fd);
    else ::close(fd);
  }
  EXPECT_TRUE(reopened);
  for (int fd : streams) ::close(fd);
}

// The service's own dump of a ledger past 32 MiB restores.
TEST_F(LedgerTest, ALargeLedgerRestoresFromItsOwnDump) {
  // 42,000 orders are loaded through the Excel restore. The SQL export must then exceed 32u << 20
  // = 33,554,432 bytes and restore all 42,000 orders. The payload is cleared to free its memory
  // before the dump is fetched.
  std::string payload = bench::shop_ledger(42000).dump();
  Reply excel = ledger->raw_call("POST", "/api/restore/excel", payload, "application/json", token);
  ASSERT_EQ(excel.status, 200) << excel.raw.substr(0, 300);
  payload.clear();
  Reply dump = ledger->raw_call("GET", "/api/export/sql", "", "", token);
  ASSERT_EQ(dump.status, 200);
  ASSERT_GT(dump.raw.size(), 32u << 20);
  Reply restored = ledger->raw_call("POST", "/api/restore/sql", json{{"sql", dump.raw}}.dump(), "application/json", token);
  ASSERT_EQ(restored.status, 200) << restored.raw.substr(0, 300);
  EXPECT_EQ(restored.body["data"]["counts"]["orders"], 42000);
  // Other routes keep their small limit.
  Reply small = ledger->raw_call("PUT", "/api/settings", std::string(9u << 20, ' '), "application/json", token);
  EXPECT_EQ(small.status, 413);
}

TEST(Encoding, AcceptEncodingPicksBrThenGzip) {
  struct Case {
    const char* header;
    const char* coding;
  } cases[] = {
      {"gzip, deflate, br", "br"}, {"gzip", "gzip"},       {"br;q=0, gzip", "gzip"}, {"gzip;q=0.5, br;q=0.2", "gzip"},
      {"identity", ""},            {"", ""},               {"*", "br"},              {"GZIP", "gzip"},
      {"br;q=0, gzip;q=0", ""},    {"*;q=0, gzip", "gzip"},
  };
  for (const auto& c : cases) EXPECT_EQ(ledger::pick_encoding(c.header), c.coding) << c.header;
}

TEST_F(LedgerTest, CompressedAnswersDecodeToTheSameBytes) {
  std::int64_t c = customer();
  json piece = {{"product_id", 8}, {"sale_mode", "piece"}, {"quantity", 3}, {"unit_price", 2}, {"freight_amount", 0}};
  // Thirty orders make every answer larger than 1024 bytes, big enough to be compressed.
  for (int i = 0; i < 30; ++i) ASSERT_EQ(order(c, piece).status, 201);
  const std::string auth = "Authorization: Bearer " + token + "\r\n";
  for (const char* path : {"/api/orders?page_size=100&include_items=true", "/api/backup/bundle", "/api/export/sql"}) {
    RawReply plain = raw_get(ledger->port(), path, auth);
    ASSERT_EQ(plain.status, 200) << path;
    ASSERT_GT(plain.body.size(), 1024u) << path;
    // The plain answer has no Content-Encoding but still lists Accept-Encoding under Vary, since
    // the bytes depend on that header.
    EXPECT_EQ(plain.header("Content-Encoding"), "") << path;
    EXPECT_NE(plain.header("Vary").find("Accept-Encoding"), std::string::npos) << path;
    for (const char* coding : {"gzip", "br"}) {
      RawReply packed = raw_get(ledger->port(), path, auth + "Accept-Encoding: " + coding + "\r\n");
      ASSERT_EQ(packed.status, 200) << path << " " << coding;
      EXPECT_EQ(packed.header("Content-Encoding"), coding) << path;
      EXPECT_LT(packed.body.size(), plain.body.size()) << path;
      EXPECT_EQ(std::string(coding) == "br" ? unbrotli(packed.body) : gunzip(packed.body), plain.body)
          << path << " " << coding;
      // The ETag stays the same across codings, so it identifies the content and not the encoded
      // bytes.
      EXPECT_EQ(packed.header("ETag"), plain.header("ETag")) << path;
    }
  }
  // The bundle as a gzip file only when application/gzip is named; the
  // browser's */* and a refusal get the JSON as before.
  RawReply bundle = raw_get(ledger->port(), "/api/backup/bundle", auth);
  // Vary names Accept too, because for the bundle Accept picks between the file and JSON.
  EXPECT_NE(bundle.header("Vary").find("Accept"), std::string::npos);
  struct FileCase {
    const char* accept;
    bool file;
  } file_cases[] = {
      {"application/gzip, application/json;q=0.5", true}, {"Application/GZIP", true}, {"*/*", false},
      {"application/json", false},                        {"application/gzip;q=0", false},
  };
  for (const auto& fc : file_cases) {
    RawReply r = raw_get(ledger->port(), "/api/backup/bundle",
                         auth + "Accept: " + fc.accept + "\r\nAccept-Encoding: gzip, br\r\n");
    ASSERT_EQ(r.status, 200) << fc.accept;
    EXPECT_EQ(r.header("ETag"), bundle.header("ETag")) << fc.accept;
    // The file form carries Content-Type application/gzip with no Content-Encoding, and its body
    // gunzips to the plain JSON bundle. Otherwise the JSON comes br-encoded, because
    // Accept-Encoding lists gzip and br and br is preferred.
    if (fc.file) {
      EXPECT_EQ(r.header("Content-Type"), "application/gzip") << fc.accept;
      EXPECT_EQ(r.header("Content-Encoding"), "") << fc.accept;
      EXPECT_EQ(gunzip(r.body), bundle.body) << fc.accept;
    } else {
      EXPECT_EQ(r.header("Content-Type").rfind("application/json", 0), 0u) << fc.accept;
      EXPECT_EQ(r.header("Content-Encoding"), "br") << fc.accept;
    }
  }
  // Only the bundle comes as a file: the dump's answer is the download's.
  RawReply dump = raw_get(ledger->port(), "/api/export/sql", auth + "Accept: application/gzip\r\n");
  // The SQL export keeps its SQL type even when application/gzip is asked for.
  EXPECT_EQ(dump.header("Content-Type").rfind("application/sql", 0), 0u);
  // A revision the client holds still gives 304, compressed or not.
  for (const char* accept : {"*/*", "application/gzip"}) {
    RawReply same = raw_get(ledger->port(), "/api/backup/bundle",
                            auth + "Accept: " + accept + "\r\nAccept-Encoding: gzip, br\r\nIf-None-Match: " +
                                bundle.header("ETag") + "\r\n");
    EXPECT_EQ(same.status, 304) << accept;
    EXPECT_EQ(same.body, "") << accept;
  }
}

}  // namespace ledger_test
