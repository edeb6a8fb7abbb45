// Failures that reach the user: a status, a code and a message in Chinese.
#pragma once

#include <stdexcept>
#include <string>

namespace ledger {

struct ApiError : std::runtime_error {
  int status;
  std::string code;
  ApiError(int s, std::string c, const std::string& message)
      : std::runtime_error(message), status(s), code(std::move(c)) {}
};

inline ApiError invalid(const std::string& message) { return {400, "VALIDATION", message}; }
inline ApiError not_found(const std::string& message) { return {404, "NOT_FOUND", message}; }
inline ApiError conflict(const std::string& message) { return {409, "CONFLICT", message}; }
inline ApiError forbidden(const std::string& message) { return {403, "FORBIDDEN", message}; }
inline ApiError unauthorized(const std::string& message) { return {401, "UNAUTHORIZED", message}; }

}  // namespace ledger
