// The honest baseline for the order list: a minimal hand-written HTTP/1.1
// server, one thread per connection, that answers the same list with the
// service's own queries and JSON, and takes the same settings write. No
// sign-in, no router, no memo.
// Usage: quillory-ledger-reference DATA_DIR PORT
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "db.h"
#include "order_records.h"

namespace {

using ledger::Connection;
using ledger::Database;

// Loops because send may take only part of the buffer. MSG_NOSIGNAL makes a closed peer return an
// error instead of raising SIGPIPE. An error or a zero-byte send returns false.
bool send_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Builds a whole response with Content-Length so the connection can stay open. Any status other
// than 200 gets the reason "Not Found".
std::string answer(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
         "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Finds key anywhere in the target and parses the digits after it; for example,
// "/api/orders?page_size=25" gives 25. A missing key gives the fallback.
long query_number(const std::string& target, const char* key, long fallback) {
  auto at = target.find(key);
  if (at == std::string::npos) return fallback;
  return std::strtol(target.c_str() + at + std::char_traits<char>::length(key), nullptr, 10);
}

// Serves one connection until the peer closes or a send fails. in keeps bytes past the current
// request, so requests pipelined on the connection are handled in turn.
void serve(int fd, Database& db) {
  std::string in;
  char buf[65536];
  while (true) {
    size_t head_end;
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return ::close(fd), void();
      in.append(buf, static_cast<size_t>(n));
    }
    std::string head = in.substr(0, head_end);
    size_t length = 0;
    // Only an exact "Content-Length: " header sets the length; without it the body is taken as
    // empty.
    if (auto cl = head.find("Content-Length: "); cl != std::string::npos)
      length = std::strtoul(head.c_str() + cl + 16, nullptr, 10);
    // Reads until the header, the blank line and length body bytes are all buffered, then erases
    // exactly that much, leaving any next request in place.
    while (in.size() < head_end + 4 + length) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return ::close(fd), void();
      in.append(buf, static_cast<size_t>(n));
    }
    std::string body = in.substr(head_end + 4, length);
    in.erase(0, head_end + 4 + length);
    std::string method = head.substr(0, head.find(' '));
    size_t target_at = method.size() + 1;
    // The target is the text between the first and second spaces of the request line.
    std::string target = head.substr(target_at, head.find(' ', target_at) - target_at);

    std::string reply;
    if (method == "GET" && target.rfind("/api/orders?", 0) == 0) {
      long size = query_number(target, "page_size=", 100);
      bool items = target.find("include_items=true") != std::string::npos;
      // The body comes from ledger::order_list_text, given the page size from the query (100 if
      // absent) and whether include_items=true appears.
      reply = answer(200, db.read([&](Connection& c) { return ledger::order_list_text(c, "", size, 0, items); }));
    } else if (method == "PUT" && target == "/api/settings") {
      auto title = nlohmann::json::parse(body, nullptr, false).value("app_title", std::string());
      // The title from the body is written to settings row 1 inside db.write.
      db.write([&](Connection& c) { c.exec("UPDATE settings SET app_title = ? WHERE id = 1", title); });
      reply = answer(200, "{\"data\":{}}");
    } else {
      reply = answer(404, "{}");
    }
    if (!send_all(fd, reply)) return ::close(fd), void();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DATA_DIR PORT\n", argv[0]);
    return 2;
  }
  Database db(std::string(argv[1]) + "/ledger.db");
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
  // Binds to the loopback address only, on the port given as the second argument.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 128) != 0) {
    std::perror("listen");
    return 1;
  }
  while (true) {
    int fd = ::accept(listener, nullptr, nullptr);
    // A failed accept is skipped and the loop waits for the next connection.
    if (fd < 0) continue;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    // One detached thread per connection, all sharing the one Database.
    std::thread([fd, &db] { serve(fd, db); }).detach();
  }
}
