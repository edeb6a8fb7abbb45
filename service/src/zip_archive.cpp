/*
 * Builds a zip archive in memory with every entry deflated and every size and CRC patched into its
 * local header once known, so no data descriptors are used. add compresses a whole part in one
 * call. A ZipPart instead streams a large part as a stored head, then pieces deflated in parallel,
 * then a final tail. Each piece is primed with the 32 KiB before it and ends on a byte boundary,
 * so the pieces join into one valid deflate stream. Entries are open one at a time, because end
 * patches the most recently begun entry, so a ZipPart must finish before anything else is added.
 */
#include "zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>

namespace ledger {
namespace {

// The fastest level: a workbook's XML still shrinks about sevenfold.
constexpr int kLevel = Z_BEST_SPEED;
constexpr size_t kWindow = 32768;
constexpr std::uint32_t kDosDate = (1 << 5) | 1;  // 1980-01-01: a fixed date keeps the bytes stable

// This leaves one core for the caller, within 1 to 4 workers. Eight cores give 4, two give 1, and
// an unknown count (0) gives 1.
size_t workers() {
  unsigned n = std::thread::hardware_concurrency();
  return std::clamp<size_t>(n > 1 ? n - 1 : 1, 1, 4);
}

struct Packed {
  std::unique_ptr<unsigned char[]> data;
  size_t bytes;
  std::uint32_t crc;
};

// Raw deflate of `in`, primed with the text just before it; a piece that is
// not the last ends on a byte boundary without ending the stream.
Packed deflate_piece(std::string_view in, std::string_view before, bool last) {
  z_stream z{};
  // Negative window bits give raw deflate with no zlib header or checksum, as zip entries carry.
  if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflate: cannot start");
  struct End {
    z_stream* z;
    ~End() { deflateEnd(z); }
  } end{&z};
  // Priming with the preceding text lets back-references reach into the previous piece, so
  // splitting loses little compression.
  if (!before.empty() &&
      deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(before.data()), static_cast<uInt>(before.size())) != Z_OK)
    throw std::runtime_error("deflate: cannot prime");
  // The whole input must deflate in a single call, so the margin covers the flush marker that
  // deflateBound does not count.
  size_t room = deflateBound(&z, in.size()) + 64;
  Packed p{std::unique_ptr<unsigned char[]>(new unsigned char[room]), 0, 0};  // not cleared: only its start is used
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = p.data.get();
  z.avail_out = static_cast<uInt>(room);
  // A sync flush ends with an empty stored block on a byte boundary without marking the last
  // block, so the next piece can follow directly. Only the last piece closes the stream.
  int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  if (rc != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0) throw std::runtime_error("deflate: no room");
  p.bytes = z.total_out;
  p.crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(in.size())));
  return p;
}

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}
// Overwrites four bytes already written, little-endian, at a known header offset.
void patch32(std::string& out, size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Every size and offset goes through here, because the archive uses only 32-bit fields.
std::uint32_t fits32(std::uint64_t v) {
  if (v > std::numeric_limits<std::uint32_t>::max())
    throw std::runtime_error("the workbook is too large for a zip archive without 64-bit sizes");
  return static_cast<std::uint32_t>(v);
}

}  // namespace

ZipArchive::ZipArchive(size_t expected) { out_.reserve(expected); }

void ZipArchive::begin(const std::string& name) {
  // The offset is taken before the header is written, and end uses it to find the header again.
  entries_.push_back({name, 0, 0, 0, fits32(out_.size())});
  put32(out_, 0x04034b50);
  put16(out_, 20);  // version needed: deflate
  put16(out_, 0);   // flags
  put16(out_, 8);   // deflate
  put16(out_, 0);   // time
  put16(out_, kDosDate);
  // Zeros hold the places for the CRC, compressed size and uncompressed size, at header offsets
  // 14, 18 and 22.
  put32(out_, 0);  // crc and sizes, once known
  put32(out_, 0);
  put32(out_, 0);
  put16(out_, static_cast<std::uint32_t>(name.size()));
  put16(out_, 0);  // extra
  out_ += name;
}

void ZipArchive::end(std::uint32_t crc, std::uint64_t size) {
  Entry& e = entries_.back();
  e.crc = crc;
  e.size = fits32(size);
  // The local header is 30 bytes plus the name, and everything after it so far is this entry's
  // compressed data.
  e.packed = fits32(out_.size() - e.offset - 30 - e.name.size());
  patch32(out_, e.offset + 14, e.crc);
  patch32(out_, e.offset + 18, e.packed);
  patch32(out_, e.offset + 22, e.size);
}

void ZipArchive::add(const std::string& name, std::string_view text) {
  begin(name);
  Packed p = deflate_piece(text, {}, true);
  out_.append(reinterpret_cast<const char*>(p.data.get()), p.bytes);
  end(p.crc, text.size());
}

// The central directory repeats each entry's header fields and offset, and then the end record
// gives its size and start. Afterwards out_ is moved out and entries_ is cleared, so the archive
// is left empty.
std::string ZipArchive::finish() {
  std::uint32_t directory = fits32(out_.size());
  for (const auto& e : entries_) {
    put32(out_, 0x02014b50);
    put16(out_, 20);  // made by
    put16(out_, 20);  // needed
    put16(out_, 0);
    put16(out_, 8);
    put16(out_, 0);
    put16(out_, kDosDate);
    put32(out_, e.crc);
    put32(out_, e.packed);
    put32(out_, e.size);
    put16(out_, static_cast<std::uint32_t>(e.name.size()));
    put16(out_, 0);  // extra
    put16(out_, 0);  // comment
    put16(out_, 0);  // disk
    put16(out_, 0);  // internal attributes
    put32(out_, 0);  // external attributes
    put32(out_, e.offset);
    out_ += e.name;
  }
  std::uint32_t directory_size = fits32(out_.size() - directory);
  put32(out_, 0x06054b50);
  put16(out_, 0);
  put16(out_, 0);
  // Entry counts are 16-bit fields, both for this disk and in total.
  put16(out_, static_cast<std::uint32_t>(entries_.size()));
  put16(out_, static_cast<std::uint32_t>(entries_.size()));
  put32(out_, directory_size);
  put32(out_, directory);
  put16(out_, 0);  // comment
  entries_.clear();
  return std::move(out_);
}

// The head is one stored (not deflated) block, so its bytes can be rewritten
// in place; the deflated pieces follow it on the byte boundary it ends on.
ZipPart::ZipPart(ZipArchive& zip, const std::string& name, std::string_view head)
    : zip_(zip), head_size_(head.size()) {
  if (head.size() > 0xffff) throw std::logic_error("a part's head must fit one stored block");
  zip_.begin(name);
  std::string& out = zip_.out_;
  // A zero byte opens a stored block that is not the last, and it is followed by LEN and its ones'
  // complement NLEN.
  out += '\0';  // not the last block, stored
  put16(out, static_cast<std::uint32_t>(head.size()));
  put16(out, static_cast<std::uint32_t>(~head.size() & 0xffff));
  // head_at_ remembers where the head's bytes start, so finish can overwrite them with a head of
  // the same length.
  head_at_ = out.size();
  out += head;
}

ZipPart::~ZipPart() {
  for (auto& f : running_) f.wait();  // the threads use this part's spare texts
}

// This hands back the emptied input buffer of a finished piece, so the caller can reuse its
// capacity. It returns an empty string when none is waiting.
std::string ZipPart::spare() {
  std::lock_guard lock(spare_mutex_);
  if (spare_.empty()) return {};
  std::string s = std::move(spare_.back());
  spare_.pop_back();
  return s;
}

void ZipPart::add(std::string piece) {
  if (piece.empty()) return;
  // The last 32 KiB of each piece primes the next piece, so the window moves forward piece by
  // piece. An empty piece is skipped and leaves the window unchanged.
  std::string before = std::move(last_window_);
  last_window_.assign(piece, piece.size() - std::min(piece.size(), kWindow), std::string::npos);
  running_.push_back(std::async(std::launch::async, [this, in = std::move(piece), before = std::move(before)]() mutable {
    Packed p = deflate_piece(in, before, false);
    Deflated d{std::string(reinterpret_cast<const char*>(p.data.get()), p.bytes), p.crc, in.size()};
    // clear keeps the buffer's capacity, so spare() can pass it back for reuse.
    in.clear();
    std::lock_guard lock(spare_mutex_);
    spare_.push_back(std::move(in));
    return d;
  }));
  // Finished pieces are written oldest first, so the output keeps the input's order. At most
  // workers() pieces are in flight, which also bounds memory.
  while (running_.size() > workers()) {
    write(running_.front().get());
    running_.pop_front();
  }
}

void ZipPart::write(Deflated d) {
  zip_.out_ += d.bytes;
  // crc32_combine appends this piece's CRC after the running CRC, using the piece's length.
  crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, d.crc, static_cast<z_off_t>(d.size)));
  size_ += d.size;
}

// The head is compressed as a stored block, so it can be given its final bytes now, once the rows
// are known. It must keep the length it had when the part began.
void ZipPart::finish(std::string_view head, std::string_view tail) {
  if (head.size() != head_size_) throw std::logic_error("a part's head changed its length");
  while (!running_.empty()) {
    write(running_.front().get());
    running_.pop_front();
  }
  // The tail is primed with the last piece's window and closes the stream. An empty tail still
  // writes the final block.
  Packed p = deflate_piece(tail, last_window_, true);
  write({std::string(reinterpret_cast<const char*>(p.data.get()), p.bytes), p.crc, tail.size()});
  zip_.out_.replace(head_at_, head.size(), head);
  auto head_crc = crc32(0, reinterpret_cast<const Bytef*>(head.data()), static_cast<uInt>(head.size()));
  // The head comes first in the entry, so its CRC is combined in front of the CRC of everything
  // that follows it.
  zip_.end(static_cast<std::uint32_t>(crc32_combine(head_crc, crc_, static_cast<z_off_t>(size_))), head.size() + size_);
}

}  // namespace ledger
