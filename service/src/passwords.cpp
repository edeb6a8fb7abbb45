/*
 * Hashes and checks passwords in libsodium's crypto_pwhash string format, at its interactive
 * limits.
 */
#include "passwords.h"

#include <sodium.h>

#include <stdexcept>

namespace ledger {

std::string hash_password(const std::string& password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("password hashing ran out of memory");
  return out;
}

bool password_matches(const std::optional<std::string>& stored, const std::string& password) {
  // A hash of a random password nobody knows, made with the same parameters.
  static const std::string dummy = [] {
    unsigned char raw[24];
    randombytes_buf(raw, sizeof raw);
    return hash_password(std::string(reinterpret_cast<char*>(raw), sizeof raw));
  }();
  // With no stored hash, the check still runs against the dummy, so it costs the same work, yet
  // the result is false.
  const std::string& against = stored ? *stored : dummy;
  bool ok = crypto_pwhash_str_verify(against.c_str(), password.data(), password.size()) == 0;
  return stored && ok;
}

}  // namespace ledger
