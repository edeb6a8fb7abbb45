/*
 * Turns the command-line arguments into Options, throwing UsageError on an unknown flag or a bad
 * value, and derives the service's own origin from the host, the bound port and the TLS setting.
 */
#include "options.h"

#include <cstdlib>

namespace ledger {

const char* const kUsage =
    "usage: quillory-ledger [--listen HOST:PORT] [--data-dir DIR] [--allow-origin ORIGIN]...\n"
    "                       [--tls-cert FILE --tls-key FILE] [--client-dir DIR]\n";

namespace {

std::filesystem::path default_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    return std::filesystem::path(xdg) / "quillory-ledger";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local" / "share" / "quillory-ledger";
  // Only reached when --data-dir is absent, so a start that gives --data-dir needs neither
  // variable.
  throw UsageError("neither XDG_DATA_HOME nor HOME is set; pass --data-dir");
}

void parse_listen(const std::string& v, Options& o) {
  std::string host;
  std::string port;
  // A bracketed host is an IPv6 address: "[::1]:8787" gives host "::1" and port "8787". Otherwise
  // the last colon splits the value, and ":8787", whose host is empty, is refused.
  if (!v.empty() && v[0] == '[') {
    auto close = v.find(']');
    if (close == std::string::npos || close + 1 >= v.size() || v[close + 1] != ':')
      throw UsageError("--listen wants HOST:PORT, got " + v);
    host = v.substr(1, close - 1);
    port = v.substr(close + 2);
  } else {
    auto colon = v.rfind(':');
    if (colon == std::string::npos || colon == 0) throw UsageError("--listen wants HOST:PORT, got " + v);
    host = v.substr(0, colon);
    port = v.substr(colon + 1);
  }
  char* end = nullptr;
  long p = std::strtol(port.c_str(), &end, 10);
  // strtol must consume the whole port, so "80x" and "" fail; port 0 is allowed.
  if (port.empty() || *end != '\0' || p < 0 || p > 65535) throw UsageError("bad port in --listen: " + v);
  o.host = host;
  o.port = static_cast<int>(p);
}

}  // namespace

Options parse_options(const std::vector<std::string>& args) {
  Options o;
  bool have_data_dir = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      return args[++i];
    };
    // Each flag takes its value through value(), which refuses a flag in last place. --help throws
    // an empty message, which main answers with the usage text and exit status 0.
    if (a == "--listen") parse_listen(value(), o);
    else if (a == "--data-dir") o.data_dir = value(), have_data_dir = true;
    else if (a == "--allow-origin") {
      std::string origin = value();
      while (!origin.empty() && origin.back() == '/') origin.pop_back();
      if (origin.empty()) throw UsageError("--allow-origin needs an origin");
      o.allow_origins.push_back(origin);
    } else if (a == "--tls-cert") o.tls_cert = value();
    else if (a == "--tls-key") o.tls_key = value();
    else if (a == "--client-dir") o.client_dir = value();
    else if (a == "--help" || a == "-h") throw UsageError("");
    else throw UsageError("unknown argument: " + a);
  }
  if (o.tls_cert.empty() != o.tls_key.empty()) throw UsageError("--tls-cert and --tls-key go together");
  if (!have_data_dir) o.data_dir = default_data_dir();
  return o;
}

std::string own_origin(const Options& o, int port) {
  std::string host = o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host;
  return std::string(o.tls() ? "https://" : "http://") + host + ":" + std::to_string(port);
}

}  // namespace ledger
