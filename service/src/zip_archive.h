// A zip archive written into one text. A large part is deflated in pieces on
// other threads while the caller writes the next ones; the pieces join into
// one deflate stream, as parallel gzip tools do.
#pragma once

#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ledger {

class ZipArchive {
 public:
  // `expected`: about how large the archive will be.
  explicit ZipArchive(size_t expected = 0);

  // A small part, deflated at once.
  void add(const std::string& name, std::string_view text);
  // The archive's bytes, with its directory.
  std::string finish();

 private:
  friend class ZipPart;
  struct Entry {
    std::string name;
    std::uint32_t crc, packed, size, offset;
  };
  void begin(const std::string& name);  // a local header to be completed by end()
  void end(std::uint32_t crc, std::uint64_t size);

  std::string out_;
  std::vector<Entry> entries_;
};

// A part whose text comes in pieces, written into `zip` as they are deflated.
// Its head goes first, unchanged in length: finish() may rewrite it once the
// rest is known (a sheet names its last cell in its head).
class ZipPart {
 public:
  ZipPart(ZipArchive& zip, const std::string& name, std::string_view head);
  ZipPart(const ZipPart&) = delete;
  ZipPart& operator=(const ZipPart&) = delete;
  ~ZipPart();

  void add(std::string piece);
  // An empty text with room for a piece, from the ones already deflated.
  std::string spare();
  void finish(std::string_view head, std::string_view tail);

 private:
  struct Deflated {
    std::string bytes;
    std::uint32_t crc;
    std::uint64_t size;
  };
  void write(Deflated d);

  ZipArchive& zip_;
  size_t head_at_, head_size_;
  std::uint32_t crc_ = 0;  // of what followed the head
  std::uint64_t size_ = 0;
  std::string last_window_;  // the previous piece's end primes the next one
  std::deque<std::future<Deflated>> running_;
  std::mutex spare_mutex_;
  std::vector<std::string> spare_;
};

}  // namespace ledger
