/*
 * Feeds literal JSON, form text and numbers to the account readers and the form codec, then checks
 * the fields they fill or the word their error carries. Malformed JSON comes back as an error
 * value. The tests share no state and need no server, and the loops name the failing input, so a
 * new case is one more row or string.
 */
#include <gtest/gtest.h>

#include "auth/account_records.hpp"
#include "auth/form_codec.hpp"

namespace ve::app::auth {
namespace {

struct ProfileCase {
  const char* text;
  bool ok;
  const char* error_holds;  // for failures: a word the reader's description must hold
};

TEST(AccountRecords, ProfileForms) {
  // A profile may be an object or an array of five. Unknown keys are skipped even when their value
  // is nested, but a repeated email or a missing plan fails. Keys match by case, so Clerk_id
  // counts as unknown and the error names clerk_id.
  const ProfileCase cases[] = {
      {R"({"clerk_id":"u1","email":"e1","plan":"free"})", true, ""},
      {R"({"clerk_id":"u1","email":"e1","name":null,"plan":"free"})", true, ""},
      {R"({"image_url":{"x":[1,2]},"plan":"free","email":"e1","clerk_id":"u1"})", true, ""},
      {R"( ["u1","e1",null,null,"free"] )", true, ""},
      {R"(["u1","e1",null,"free"])", false, "4"},
      {R"({"clerk_id":"u1","email":"e1"})", false, "plan"},
      {R"({"clerk_id":"u1","email":"e1","email":"e2","plan":"free"})", false, "email"},
      {R"({"clerk_id":"u1","email":"e1","plan":"free"} x)", false, "trailing"},
      {R"({"clerk_id":1,"email":"e1","plan":"free"})", false, "string"},
      {R"({"Clerk_id":"u1","email":"e1","plan":"free"})", false, "clerk_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_user_profile(c.text);
    // This has to end the test on a mismatch: the branches below read the value or the error as
    // c.ok says, and the wrong one would not be there.
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error());
    if (c.ok) {
      EXPECT_EQ(r->clerk_id, "u1");
      EXPECT_EQ(r->email, "e1");
      EXPECT_EQ(r->plan, "free");
      EXPECT_FALSE(r->name);
      EXPECT_FALSE(r->avatar_url);
    } else {
      EXPECT_NE(r.error().find(c.error_holds), std::string::npos) << r.error();
    }
  }
}

TEST(AccountRecords, TokenReplyLifetimeIsAStrictUnsignedInteger) {
  auto body = [](const char* expires) {
    // fmt turns doubled braces into single ones; the lone pair takes the argument as raw text, so
    // a case can supply a number or a quoted string.
    return fmt::format(
        R"({{"success":true,"data":{{"access_token":"a","refresh_token":"r","token_type":"Bearer","expires_in":{},)"
        R"("user":{{"clerk_id":"u","email":"e","plan":"pro","name":"N","avatar_url":"http://x/a.png"}}}}}})",
        expires);
  };
  auto good = read_token_reply(body("3600"));
  ASSERT_TRUE(good) << good.error();
  ASSERT_TRUE(good->data);
  EXPECT_EQ(good->data->expires_in, 3600u);
  EXPECT_EQ(good->data->user.name, "N");
  EXPECT_EQ(read_token_reply(body("18446744073709551615"))->data->expires_in, UINT64_MAX);
  // The last value is 2^64, one more than the lifetime accepted above. 1e3 is refused although it
  // equals 1000.
  for (const char* bad : {"3600.5", "-1", "\"3600\"", "1e3", "18446744073709551616"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_token_reply(body(bad)));
  }
}

TEST(AccountRecords, Envelope) {
  auto no_data = read_token_reply(R"({"success":true,"data":null})");
  ASSERT_TRUE(no_data) << no_data.error();
  EXPECT_TRUE(no_data->success);
  EXPECT_FALSE(no_data->data);
  EXPECT_FALSE(no_data->error);

  auto refused = read_token_reply(R"([false,null,"revoked"])");
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->error, "revoked");

  auto missing = read_token_reply(R"({"data":null,"error":"x"})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("success"), std::string::npos) << missing.error();
  EXPECT_FALSE(read_token_reply(R"({"success":"true"})"));
  EXPECT_FALSE(read_token_reply("not json"));
}

TEST(FormCodec, QueryDecoding) {
  // The later a wins, + and %20 both give a space, and the broken escapes %zz and %4 stay as
  // written. %e9 alone is not valid UTF-8 and becomes U+FFFD. Only the first = splits a pair, and
  // keys are decoded too.
  auto m = parse_form("a=1&&b&a=2&c=x+y%20z&d=%zz%4&e=%e9&f==g&%61%62=h");
  EXPECT_EQ(m["a"], "2");
  EXPECT_EQ(m.at("b"), "");
  EXPECT_EQ(m["c"], "x y z");
  EXPECT_EQ(m["d"], "%zz%4");
  EXPECT_EQ(m["e"], "\xEF\xBF\xBD");
  EXPECT_EQ(m["f"], "=g");
  EXPECT_EQ(m["ab"], "h");
  EXPECT_EQ(m.count("A"), 0u);
  EXPECT_TRUE(parse_form("").empty());
}

TEST(FormCodec, PercentEncodingAndEscaping) {
  EXPECT_EQ(percent_encode("http://127.0.0.1:49152/callback"), "http%3A%2F%2F127.0.0.1%3A49152%2Fcallback");
  EXPECT_EQ(percent_encode("aZ09-._~ \xC3\xA9"), "aZ09-._~%20%C3%A9");
  EXPECT_EQ(html_escape(R"(<b a="1" b='2'>&</b>)"), "&lt;b a=&quot;1&quot; b=&#x27;2&#x27;&gt;&amp;&lt;/b&gt;");
}

TEST(FormCodec, UnsignedDecimal) {
  EXPECT_EQ(parse_unsigned_decimal("+120"), 120u);
  EXPECT_EQ(parse_unsigned_decimal("0"), 0u);
  EXPECT_EQ(parse_unsigned_decimal("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"-5", "", "+", "1e3", "18446744073709551616", " 1", "++1", "0x10"})
    EXPECT_FALSE(parse_unsigned_decimal(bad)) << bad;
}

}  // namespace
}  // namespace ve::app::auth
