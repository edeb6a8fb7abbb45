// Failures that reach the user: a status, a code and a message in Chinese.
#pragma once

#include <stdexcept>
#include <string>

namespace ledger {

// The code and the fallback message of a failure status.
struct StatusText {
  int status;
  const char* code;
  const char* message;
};
const StatusText& status_text(int status);

struct ApiError : std::runtime_error {
  int status;
  std::string code;
  ApiError(int s, std::string c, const std::string& message)
      : std::runtime_error(message), status(s), code(std::move(c)) {}
  // The code that goes with the status.
  ApiError(int s, const std::string& message) : ApiError(s, status_text(s).code, message) {}
};

inline ApiError invalid(const std::string& message) { return {400, message}; }
inline ApiError not_found(const std::string& message) { return {404, message}; }
inline ApiError conflict(const std::string& message) { return {409, message}; }
inline ApiError forbidden(const std::string& message) { return {403, message}; }
inline ApiError unauthorized(const std::string& message) { return {401, message}; }

}  // namespace ledger
