/*
 * Drives the account endpoints through a fresh `Ledger` in each test, so the first `sign_up`
 * always creates the ledger's first account. The tests check the auth status before and after that
 * account, registration as the settings open, close and limit it, the validation messages for bad
 * credentials, and how login and logout act on several sessions of one user. A token goes in as
 * the fourth argument of `call`. An empty or unknown token is checked against both public and
 * protected endpoints.
 */
#include "ledger_fixture.h"

using namespace ledger_test;

TEST(Auth, FirstAccountSetsUpTheLedger) {
  Ledger l;
  Reply s = l.call("GET", "/api/auth/status");
  // Before any account exists, auth is off and registration is open, so the first caller can set
  // the ledger up.
  EXPECT_EQ(s.body["data"], (json{{"enabled", false}, {"registration_open", true}}));
  // A stale token left in the client must not get in the way.
  s = l.call("GET", "/api/auth/status", std::nullopt, "stale-token");
  EXPECT_EQ(s.status, 200);

  std::string token = l.sign_up("  admin  ", "pw");
  ASSERT_FALSE(token.empty());
  // A token may hold only ASCII letters, digits, '-' and '_'.
  for (char c : token) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << token;
  EXPECT_EQ(l.call("GET", "/api/auth/status").body["data"]["enabled"], true);
  Reply me = l.call("GET", "/api/auth/me", std::nullopt, token);
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.body["data"]["username"], "admin");  // trimmed
}

TEST(Auth, RegistrationFollowsTheSettings) {
  Ledger l;
  // Closed registration still lets the first account in.
  std::string admin = l.sign_up("admin", "pw");
  // Changing settings needs the first account's token. Closing registration afterwards does not
  // undo that account.
  ASSERT_EQ(l.call("PUT", "/api/settings", json{{"registration_open", false}}, admin).status, 200);
  EXPECT_EQ(l.call("GET", "/api/auth/status").body["data"]["registration_open"], false);
  Reply closed = l.call("POST", "/api/auth/register", json{{"username", "b"}, {"password", "pw"}});
  EXPECT_EQ(closed.status, 403);
  EXPECT_EQ(closed.message(), "当前未开放注册");

  ASSERT_EQ(l.call("PUT", "/api/settings", json{{"registration_open", true}, {"registration_limit", 2}}, admin).status,
            200);
  EXPECT_EQ(l.call("GET", "/api/auth/status").body["data"]["registration_open"], true);
  Reply dup = l.call("POST", "/api/auth/register", json{{"username", "admin"}, {"password", "x"}});
  EXPECT_EQ(dup.status, 409);
  EXPECT_EQ(dup.message(), "账号已存在");
  // A name that differs only by case is the same name.
  EXPECT_EQ(l.call("POST", "/api/auth/register", json{{"username", "Admin"}, {"password", "x"}}).status, 409);
  // The limit of 2 is now reached by "admin" and "bob", which is why the status below reports
  // registration closed.
  EXPECT_EQ(l.call("POST", "/api/auth/register", json{{"username", "bob"}, {"password", "x"}}).status, 200);
  // The first account counts towards the limit of 2.
  EXPECT_EQ(l.call("GET", "/api/auth/status").body["data"]["registration_open"], false);
  Reply full = l.call("POST", "/api/auth/register", json{{"username", "c"}, {"password", "x"}});
  EXPECT_EQ(full.status, 403);
  EXPECT_EQ(full.message(), "注册账号数已达上限");
}

TEST(Auth, CredentialChecks) {
  Ledger l;
  struct Case {
    json body;
    int status;
    const char* message;
  } cases[] = {
      {{{"username", ""}, {"password", "pw"}}, 400, "请填写账号"},
      {{{"username", "   "}, {"password", "pw"}}, 400, "请填写账号"},
      {{{"username", "a"}, {"password", ""}}, 400, "请填写密码"},
      {{{"password", "pw"}}, 400, "请填写账号"},
      {{{"username", 5}, {"password", "pw"}}, 400, "账号必须是文本"},
      {{{"username", std::string(65, 'a')}, {"password", "pw"}}, 400, "账号最多 64 个字符"},
      {{{"username", "a"}, {"password", std::string(257, 'p')}}, 400, "密码最多 256 个字符"},
  };
  // Each body is refused with 400 and its own message. A missing username gets the same message as
  // an empty or blank one.
  for (const auto& c : cases) {
    Reply r = l.call("POST", "/api/auth/register", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.message(), c.message) << c.body;
  }
  // 64 characters of Chinese text are within the limit.
  std::string name;
  // Each "账" is three bytes in UTF-8, so the name is 192 bytes. It is accepted while 65 ASCII
  // letters are refused, so the limit of 64 counts characters, not bytes.
  for (int i = 0; i < 64; ++i) name += "账";
  EXPECT_EQ(l.call("POST", "/api/auth/register", json{{"username", name}, {"password", "pw"}}).status, 200);
  // The account just created is this ledger's first, so auth turns on.
  EXPECT_EQ(l.call("GET", "/api/auth/status").body["data"]["enabled"], true);
}

TEST(Auth, LoginLogoutAndSessions) {
  Ledger l;
  l.sign_up("admin", "secret");
  // A wrong password and an unknown user both give 401. Only the wrong password's message is
  // checked here.
  Reply wrong = l.call("POST", "/api/auth/login", json{{"username", "admin"}, {"password", "nope"}});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.message(), "账号或密码错误");
  EXPECT_EQ(l.call("POST", "/api/auth/login", json{{"username", "ghost"}, {"password", "secret"}}).status, 401);
  // Public endpoints ignore a bad bearer token.
  Reply with_bad = l.call("POST", "/api/auth/login", json{{"username", "admin"}, {"password", "secret"}}, "junk");
  EXPECT_EQ(with_bad.status, 200);

  std::string a = l.login("admin", "secret");
  std::string b = l.login("admin", "secret");
  // Each login opens its own session with its own token. `raw_call` logs out with an empty body
  // and revokes only token `a`.
  EXPECT_NE(a, b);
  EXPECT_EQ(l.raw_call("POST", "/api/auth/logout", "", "", a).status, 200);
  EXPECT_EQ(l.call("GET", "/api/auth/me", std::nullopt, a).status, 401);
  EXPECT_EQ(l.call("GET", "/api/auth/me", std::nullopt, b).status, 200);  // the other session lives on
  // A revoked token and no token at all get different 401 messages.
  EXPECT_EQ(l.call("GET", "/api/customers", std::nullopt, a).message(), "登录已失效，请重新登录");
  EXPECT_EQ(l.call("GET", "/api/customers").message(), "请先登录");
  EXPECT_EQ(l.call("GET", "/api/customers").status, 401);
}
