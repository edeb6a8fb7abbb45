// Texts a shop would never exceed, and user names that cannot pass for
// another's.
#include "ledger_fixture.h"

using namespace ledger_test;

namespace {

// Builds n copies of one; the default is a three-byte UTF-8 character, so chars(200) is 600 bytes,
// yet the first case below expects 201, which shows that limits count characters rather than
// bytes.
std::string chars(size_t n, const std::string& one = "字") {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += one;
  return s;
}

}  // namespace

TEST_F(LedgerTest, TextsHaveLimits) {
  struct Case {
    const char* what;
    json body;
    int status;
    const char* message;
  } customers[] = {
      {"a name of 200 characters", {{"name", chars(200)}}, 201, ""},
      {"a name of 201", {{"name", chars(201)}}, 400, "客户名称最多 200 个字符"},
      {"a phone of 51", {{"name", "a"}, {"phone", chars(51, "1")}}, 400, "电话最多 50 个字符"},
      {"an address of 501", {{"name", "a"}, {"address", chars(501)}}, 400, "地址最多 500 个字符"},
      {"notes of 2,000", {{"name", "a"}, {"notes", chars(2000)}}, 201, ""},
      {"notes of 2,001", {{"name", "a"}, {"notes", chars(2001)}}, 400, "备注最多 2000 个字符"},
      {"a name of 100,000", {{"name", chars(100000, "x")}}, 400, "客户名称最多 200 个字符"},
  };
  // Only failures are checked for their message; the cases that expect 201 carry "" and it is
  // never compared.
  for (const auto& c : customers) {
    Reply r = post("/api/customers", c.body);
    EXPECT_EQ(r.status, c.status) << c.what;
    if (r.status >= 400) {
      EXPECT_EQ(r.message(), c.message) << c.what;
    }
  }
  // Editing a customer and creating an order apply the same 2,000-character notes limit as
  // creating a customer, and 2,000 itself is allowed.
  std::int64_t id = customer();
  EXPECT_EQ(patch("/api/customers/" + std::to_string(id), {{"notes", chars(2001)}}).message(), "备注最多 2000 个字符");
  json line = {{"product_id", 7}, {"sale_mode", "piece"}, {"quantity", 1}, {"unit_price", 1}};
  EXPECT_EQ(order(id, line, {{"notes", chars(2001)}}).message(), "备注最多 2000 个字符");
  EXPECT_EQ(order(id, line, {{"notes", chars(2000)}}).status, 201);
}

TEST(Auth, UserNamesThatLookAlikeAreOneName) {
  Ledger l;
  l.sign_up("admin", "pw");
  // Sets registration_limit to 100 through the settings call, made with the result of signing in
  // as admin.
  l.call("PUT", "/api/settings", json{{"registration_limit", 100}}, l.login("admin", "pw"));
  struct Case {
    const char* what;
    std::string name;
    int status;
    const char* message;
  } cases[] = {
      {"another case", "Admin", 409, "账号已存在"},
      {"full-width letters", "ａｄｍｉｎ", 409, "账号已存在"},
      {"blanks around it", "  admin ", 409, "账号已存在"},
      {"an ideographic space around it", "\u3000ADMIN", 409, "账号已存在"},
      {"a zero-width space after it", "admin\u200b", 400, "账号不能包含控制字符或不可见字符"},
      {"a NUL inside", std::string("adm\0in", 6), 400, "账号不能包含控制字符或不可见字符"},
      {"a tab inside", "ad\tmin", 400, "账号不能包含控制字符或不可见字符"},
      {"a right-to-left mark", "\u200fadmin", 400, "账号不能包含控制字符或不可见字符"},
      {"a Hangul filler", "admin\u3164", 400, "账号不能包含控制字符或不可见字符"},
      {"only blanks", "   ", 400, "请填写账号"},
      {"65 characters", chars(65, "a"), 400, "账号最多 64 个字符"},
      {"a name of its own", "收银员", 200, ""},
      {"full-width digits become plain ones", "ｃａｓｈｉｅｒ１", 200, ""},
  };
  // Case, full-width letters and surrounding blanks, U+3000 among them, all fold to "admin" and
  // collide with 409. Control or invisible characters are refused with 400 wherever they stand, so
  // a trailing U+200B is refused rather than trimmed, and a name of blanks only trims to nothing.
  for (const auto& c : cases) {
    Reply r = l.call("POST", "/api/auth/register", json{{"username", c.name}, {"password", "x"}});
    EXPECT_EQ(r.status, c.status) << c.what;
    if (r.status >= 400) {
      EXPECT_EQ(r.message(), c.message) << c.what;
    }
  }
  // Stored and shown as normalised; signing in takes any of its forms.
  Reply in = l.call("POST", "/api/auth/login", json{{"username", "ADMIN"}, {"password", "pw"}});
  EXPECT_EQ(in.status, 200);
  EXPECT_EQ(in.body["data"]["username"], "admin");
  // cashier1 signs in with plain letters and digits because its full-width form was folded when it
  // was registered.
  EXPECT_EQ(l.call("POST", "/api/auth/login", json{{"username", "cashier1"}, {"password", "x"}}).status, 200);
}
