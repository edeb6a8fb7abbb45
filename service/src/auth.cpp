/*
 * Signs accounts up, in and out, and finds the caller behind each later request's token. Register
 * and login read the credentials, then hash or check the password outside any database write while
 * holding a place from the sign-in gate. A session is then opened inside a write, as a row holding
 * a SHA-256 of a fresh random token and an expiry in epoch seconds. authenticate looks that hash
 * up and deletes an expired session or pushes its expiry forward; a full disk does not stop those
 * tidying writes from letting the request through. Logout deletes the row and tells the hub to
 * close that session.
 */
#include "auth.h"

#include <sodium.h>

#include "api_error.h"
#include "clock.h"
#include "digest.h"
#include "disk_full.h"
#include "json_input.h"
#include "passwords.h"
#include "sign_in_gate.h"
#include "user_names.h"

namespace ledger {
namespace {

// Renew a session only when its validity has shrunk by this much, so that
// ordinary requests do not write.
constexpr std::int64_t kRenewAfter = 3600;

// Only this hash is stored and looked up, so the sessions table never holds a token itself.
std::string token_hash(const std::string& token) { return sha256_hex(token); }

std::string new_token() {
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  // 32 random bytes give 43 base64 characters; the length macro also counts the terminating NUL
  // that sodium_bin2base64 writes.
  char out[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, raw, sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return out;
}

struct Credentials {
  std::string username;
  std::string key;  // what two accounts must not share
  std::string password;
};

Credentials read_credentials(ApiRequest& req) {
  const json& b = req.body();
  Credentials c;
  // The shown name is what is stored and returned; the key is what uniqueness and the sign-in
  // delays are checked against.
  UserName name = read_user_name(text_field(b, "username", "账号"));
  c.username = std::move(name.shown);
  c.key = std::move(name.key);
  c.password = text_field(b, "password", "密码");
  if (c.password.empty()) throw invalid("请填写密码");
  if (utf8_length(c.password) > 256) throw invalid("密码最多 256 个字符");
  return c;
}

std::string open_session(Connection& c, std::int64_t account_id) {
  std::string token = new_token();
  std::time_t now = now_seconds();
  c.exec("INSERT INTO sessions(account_id, token_hash, created_at, expires_at) VALUES (?, ?, ?, ?)", account_id,
         token_hash(token), beijing_iso(now), static_cast<std::int64_t>(now) + kSessionSeconds);
  return token;
}

struct Registration {
  std::int64_t accounts = 0;
  bool open = true;
  std::int64_t limit = 5;
};

Registration registration_state(Connection& c) {
  Registration r;
  Stmt q = c.query(
      "SELECT (SELECT COUNT(*) FROM accounts), registration_open, registration_limit FROM settings WHERE id = 1");
  if (q.step()) {
    r.accounts = q.i64(0);
    r.open = q.i64(1) != 0;
    r.limit = q.i64(2);
  }
  return r;
}

}  // namespace

void init_crypto() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
}

std::optional<Caller> authenticate(Services& s, const std::string& token) {
  // A token of 43 characters passes; an empty or overlong one is refused without hashing or
  // reading the database.
  if (token.empty() || token.size() > 200) return std::nullopt;
  std::string hash = token_hash(token);
  struct Found {
    Caller caller;
    std::int64_t expires = 0;
  };
  auto found = s.db.read([&](Connection& c) -> std::optional<Found> {
    Stmt q = c.query(
        "SELECT s.id, s.account_id, a.username, s.expires_at FROM sessions s JOIN accounts a ON a.id = "
        "s.account_id WHERE s.token_hash = ?",
        hash);
    if (!q.step()) return std::nullopt;
    return Found{{q.i64(1), q.text(2), q.i64(0)}, q.i64(3)};
  });
  if (!found) return std::nullopt;
  std::int64_t now = now_seconds();
  // Tidying a session is no reason to refuse a read when the disk is full;
  // it is tried again next time.
  auto tidy = [&](auto&& change) {
    try {
      s.db.write(change, false);
    } catch (const DbError& e) {
      if (!is_disk_full(e)) throw;
    }
  };
  // An expired session is removed on the way and its token refused at once, even if the delete
  // could not be written.
  if (found->expires <= now) {
    tidy([&](Connection& c) { c.exec("DELETE FROM sessions WHERE id = ?", found->caller.session_id); });
    return std::nullopt;
  }
  // Example: with 30 days of validity, a session set at time t is left alone at t+3599, since its
  // expiry t+2592000 is not below t+3599+2588400, but renewed at t+3601.
  if (found->expires < now + kSessionSeconds - kRenewAfter) {
    tidy([&](Connection& c) {
      c.exec("UPDATE sessions SET expires_at = ? WHERE id = ?", now + kSessionSeconds, found->caller.session_id);
    });
  }
  return found->caller;
}

void register_auth_routes(Router& r, Services& s) {
  r.add("GET", "/api/auth/status", Access::open, [&s](ApiRequest&, HttpResponse& res) {
    Registration reg = s.db.read([](Connection& c) { return registration_state(c); });
    // With no accounts at all registration is always open, whatever the setting, so the first
    // account can be made.
    bool open = reg.accounts == 0 || (reg.open && reg.accounts < reg.limit);
    send_data(res, {{"enabled", reg.accounts > 0}, {"registration_open", open}});
  });

  r.add("POST", "/api/auth/register", Access::open, [&s](ApiRequest& req, HttpResponse& res) {
    Credentials cred = read_credentials(req);
    // Checked again inside the write; this only spares a needless hash.
    Registration before = s.db.read([](Connection& c) { return registration_state(c); });
    if (before.accounts > 0 && !before.open) throw forbidden("当前未开放注册");
    if (before.accounts > 0 && before.accounts >= before.limit) throw forbidden("注册账号数已达上限");
    std::string hash;
    {
      auto place = s.sign_in.enter({});
      hash = hash_password(cred.password);
    }
    std::string token = s.db.write(
        [&](Connection& c) {
          // Checked again inside the write, since another registration may have committed between
          // the read above and here.
          Registration reg = registration_state(c);
          if (reg.accounts > 0 && !reg.open) throw forbidden("当前未开放注册");
          if (reg.accounts > 0 && reg.accounts >= reg.limit) throw forbidden("注册账号数已达上限");
          {
            Stmt q = c.query("SELECT 1 FROM accounts WHERE username = ? OR username_key = ?", cred.username, cred.key);
            if (q.step()) throw conflict("账号已存在");
          }
          c.exec("INSERT INTO accounts(username, password_hash, created_at, username_key) VALUES (?, ?, ?, ?)",
                 cred.username, hash, beijing_iso(now_seconds()), cred.key);
          // The account and its first session commit in the same write.
          return open_session(c, c.last_insert_id());
        },
        false);
    send_data(res, {{"token", token}, {"username", cred.username}});
  });

  r.add("POST", "/api/auth/login", Access::open, [&s](ApiRequest& req, HttpResponse& res) {
    Credentials cred = read_credentials(req);
    struct Account {
      std::int64_t id;
      std::string hash, username;
    };
    auto account = s.db.read([&](Connection& c) -> std::optional<Account> {
      // The name as typed first; else the one account it matches but for case and width.
      Stmt q = c.query(
          "SELECT id, password_hash, username FROM accounts WHERE username = ?1 UNION ALL SELECT * FROM (SELECT id, "
          "password_hash, username FROM accounts WHERE username_key = ?2 AND (SELECT COUNT(*) FROM accounts WHERE "
          "username_key = ?2) = 1)",
          cred.username, cred.key);
      // An exact match comes first; the second branch yields a row only when exactly one account
      // has the key.
      if (!q.step()) return std::nullopt;
      return Account{q.i64(0), q.text(1), q.text(2)};
    });
    // The name as typed and the caller's address each earn their own delay.
    std::vector<std::string> keys = {"name:" + cred.key, "peer:" + req.http.peer};
    bool matches = false;
    {
      auto place = s.sign_in.enter(keys);
      // With no account found, nullopt still goes through the same password check.
      matches = password_matches(account ? std::optional(account->hash) : std::nullopt, cred.password);
    }
    if (!matches) {
      s.sign_in.failed(keys);
      throw unauthorized("账号或密码错误");
    }
    // Only the name key is reported as succeeded; the address key is not.
    s.sign_in.succeeded(keys[0]);
    std::string token = s.db.write(
        [&](Connection& c) {
          // Every account's expired sessions are purged at each login, before the new one is
          // added.
          c.exec("DELETE FROM sessions WHERE expires_at <= ?", static_cast<std::int64_t>(now_seconds()));
          return open_session(c, account->id);
        },
        false);
    send_data(res, {{"token", token}, {"username", account->username}});
  });

  r.add("GET", "/api/auth/me", Access::session, [](ApiRequest& req, HttpResponse& res) {
    send_data(res, {{"username", req.who().username}});
  });

  r.add("POST", "/api/auth/logout", Access::session, [&s](ApiRequest& req, HttpResponse& res) {
    std::int64_t session = req.who().session_id;
    s.db.write([&](Connection& c) { c.exec("DELETE FROM sessions WHERE id = ?", session); }, false);
    s.hub.close_session(session);
    send_data(res, json::object());
  });
}

}  // namespace ledger
