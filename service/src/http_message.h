// One HTTP request and its answer as the router and the handlers see them,
// whichever server library carries them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ledger {

// Header names compare without regard to case.
class Headers {
 public:
  using Entry = std::pair<std::string, std::string>;

  // The first value of `name`, or "" when absent.
  const std::string& get(std::string_view name) const;
  bool has(std::string_view name) const;
  void add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }
  // Replaces every value of `name` with one.
  void set(std::string_view name, std::string value);
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

struct HttpRequest {
  std::string method;
  std::string path;   // percent-decoded, without the query
  std::string query;  // the raw text after "?"
  Headers headers;
  std::string body;
  std::string peer;   // the client's address

  // A decoded query parameter (the first of that name).
  std::optional<std::string> param(std::string_view key) const;
};

// A body that is sent as it becomes ready and may never end (event streams).
// The server calls start() once, then take() whenever `wake` has been called
// and on its own keep-alive ticks; it never holds a thread while waiting.
class StreamBody {
 public:
  virtual ~StreamBody() = default;
  // `wake` may be called from any thread, any number of times.
  virtual void start(std::function<void()> wake) = 0;
  // The text ready to send now ("" when nothing is); sets `ended` once the
  // stream is over and nothing more will come.
  virtual std::string take(bool& ended) = 0;
  // Sent when nothing else went out for a while.
  virtual std::string keepalive() const = 0;
};

struct HttpResponse {
  int status = 200;
  Headers headers;
  std::string content_type;
  // The body: a shared text (kept alive, never copied) or a stream.
  std::shared_ptr<const std::string> body;
  std::shared_ptr<StreamBody> stream;

  void set_header(std::string_view name, std::string value) { headers.set(name, std::move(value)); }
  bool has_header(std::string_view name) const { return headers.has(name); }
  void set_content(std::string text, std::string type);
  void set_shared(std::shared_ptr<const std::string> text, std::string type);
  size_t body_size() const { return body ? body->size() : 0; }
};

// Decodes %XX escapes (and "+" as a blank when `plus_is_space`).
std::string percent_decode(std::string_view text, bool plus_is_space);

}  // namespace ledger
