// The command line of quillory-ledger.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ledger {

struct Options {
  std::string host = "127.0.0.1";
  int port = 8787;
  std::filesystem::path data_dir;
  std::vector<std::string> allow_origins;
  std::string tls_cert;
  std::string tls_key;
  std::optional<std::filesystem::path> client_dir;

  bool tls() const { return !tls_cert.empty(); }
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

extern const char* const kUsage;

// Throws UsageError with a readable message. The data dir defaults to
// $XDG_DATA_HOME/quillory-ledger (or ~/.local/share/quillory-ledger).
Options parse_options(const std::vector<std::string>& args);

// scheme://host:port of this service as pages see it.
std::string own_origin(const Options& o, int port);

}  // namespace ledger
