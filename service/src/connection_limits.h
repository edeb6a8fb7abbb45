// How many connections the service keeps open, overall and per client
// address; a connection over either cap is turned away.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ledger {

class ConnectionLimits {
 public:
  ConnectionLimits(size_t overall, size_t per_address);
  // The caps this process can hold with its open-file limit, raised to the
  // hard limit first.
  static ConnectionLimits for_open_files();

  // Held for as long as the connection is open.
  class Slot {
   public:
    Slot();
    ~Slot();
    Slot(Slot&&) noexcept;
    Slot& operator=(Slot&&) noexcept;
    const std::string& address() const;

   private:
    friend class ConnectionLimits;
    struct Held;
    std::unique_ptr<Held> held_;
  };
  // A slot for a new connection from `address`, or nothing over a cap.
  std::optional<Slot> take(const std::string& address);

  size_t overall() const { return overall_; }
  size_t per_address() const { return per_address_; }

 private:
  void give_back(const std::string& address);

  size_t overall_, per_address_;
  std::mutex mutex_;
  size_t open_ = 0;
  std::map<std::string, size_t> by_address_;
};

}  // namespace ledger
