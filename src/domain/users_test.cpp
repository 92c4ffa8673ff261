// The stored password form and the pieces of the account operations that need no database.
//
// Case groups: UserPasswordBase64*, UserPassword*, UserLikePrefix*, UserLoginInfo*.
#include "domain/users.hpp"

#include <gtest/gtest.h>

namespace tessarine::domain {
namespace {

// The check runs in both directions, so each row pins the encoder's output and shows that the
// decoder undoes it.
TEST(UserPasswordBase64Test, StandardAlphabetWithPadding) {
  struct Case {
    std::string bytes;
    std::string encoded;
  };
  // Lengths 0 to 3 cover both padding widths and none. The last row's bytes fb ff fe split into
  // the six-bit values 62, 63, 63, 62, the two positions where the standard and URL-safe alphabets
  // differ.
  const Case cases[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {std::string("\xfb\xff\xfe", 3), "+//+"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.encoded);
    // Decoding gives an optional, so the first row also demands that "" decodes to a present empty
    // string and not to a refusal.
    EXPECT_EQ(Base64Decode(c.encoded), c.bytes) << c.encoded;
  }
}

TEST(UserPasswordBase64Test, RefusesWhatIsNotStandardBase64) {
  // A raw bcrypt hash is one of them: "$" is outside the alphabet.
  for (std::string_view bad :
       {"Zg", "Zg=", "Z===", "-_-_", "$2a$12$abcdefghijklmnopqrstu", "Zm9v\n"}) {
    // Missing or partial padding, a lone character (six bits cannot fill a byte), the URL-safe
    // alphabet and a trailing newline all yield no value; nothing is repaired or skipped.
    EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
  }
}

// One hash for the whole group: cost 12 takes a quarter of a second.
const std::string& storedSecret() {
  static const std::string stored = encryptPassword("correct horse");
  return stored;
}

TEST(UserPasswordTest, StoredFormIsBase64OfA2aCost12Hash) {
  const std::string& stored = storedSecret();
  // 60 hash bytes are 20 groups of three, each four characters: 80 with no padding.
  EXPECT_EQ(stored.size(), 80u);
  auto hash = Base64Decode(stored);
  // Must stop the test here, since the lines below dereference the optional.
  ASSERT_TRUE(hash.has_value());
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_TRUE(hash->starts_with("$2a$12$")) << *hash;
  EXPECT_EQ(decodeEncryptedPassword(stored), *hash);
}

TEST(UserPasswordTest, ComparesAgainstTheHash) {
  std::string hash = decodeEncryptedPassword(storedSecret());
  EXPECT_TRUE(compareHashAndPassword(hash, "correct horse"));
  struct Case {
    std::string hash;
    std::string password;
  };
  // In the third row the explicit length 15 keeps the NUL and the "x" after the 13 letters; a
  // comparison that stopped at the NUL would accept it. Each refusal is a false result, not an
  // exception.
  const Case refused[] = {
      {hash, "Correct horse"},
      {hash, ""},
      {hash, std::string("correct horse\0x", 15)},
      {storedSecret(), "correct horse"},  // the Base64 form is not a hash
      {"", "correct horse"},
      {"abcdef", "correct horse"},  // another crypt method is never tried
  };
  for (const auto& c : refused) EXPECT_FALSE(compareHashAndPassword(c.hash, c.password));
}

TEST(UserPasswordTest, SeventyTwoBytesAreTheLimit) {
  std::string longest(72, 'p');
  std::string hash = decodeEncryptedPassword(encryptPassword(longest));
  EXPECT_TRUE(compareHashAndPassword(hash, longest));
  // bcrypt reads only 72 bytes: a longer password would match by its prefix, so it is
  // refused outright.
  EXPECT_FALSE(compareHashAndPassword(hash, longest + "q"));
  // Caught by hand because the message text is checked as well as the type.
  try {
    encryptPassword(longest + "q");
    FAIL() << "no error";
  } catch (const core::Error& e) {
    EXPECT_STREQ(e.what(), "bcrypt: password length exceeds 72 bytes");
  }
}

TEST(UserPasswordTest, AbsentOrEmptyStoredPasswordIsNoPasswordLogin) {
  // A missing value and an empty string must give the same error code and message.
  for (const auto& stored : {std::optional<std::string>(), std::optional<std::string>("")}) {
    try {
      decodeEncryptedPassword(stored);
      FAIL() << "no error";
    } catch (const core::ApiError& e) {
      EXPECT_EQ(e.message().Code, "user_no_password");
      EXPECT_EQ(e.message().Msg, "Password login is not allowed");
    }
  }
  // A present value that is not Base64 is an error too, even when it begins like a bcrypt hash.
  EXPECT_THROW(decodeEncryptedPassword("$2a$12$notbase64"), core::Error);
}

TEST(UserLikePrefixTest, EscapesWildcardsAndTheEscape) {
  struct Case {
    std::string prefix;
    std::string want;
  };
  // The closing "%" is added after escaping and stays a live wildcard, so "%_" becomes \%\_% and
  // an empty prefix gives a pattern that matches any text.
  const Case cases[] = {{"", "%"},         {"ann", "ann%"},     {"a%b", "a\\%b%"},
                        {"a_b", "a\\_b%"}, {"a\\b", "a\\\\b%"}, {"%_", "\\%\\_%"}};
  for (const auto& c : cases) EXPECT_EQ(likePrefix(c.prefix), c.want) << c.prefix;
}

TEST(UserLoginInfoTest, EmailAlwaysRequiredPasswordOutsideProduction) {
  // The dev rows rely on ProductionMode being false by default. Case keeps references, so both
  // objects must outlive the table.
  core::Settings dev, prod;
  prod.ProductionMode = true;
  struct Case {
    const char* name;
    const core::Settings& settings;
    std::string email;
    std::optional<std::string> password;
    std::string wantCode;  // "" = accepted
  };
  const Case cases[] = {
      {"dev, complete", dev, "a@x", "pw", ""},
      {"dev, no email", dev, "", "pw", "user_email_required"},
      {"dev, empty password", dev, "a@x", "", "user_password_required"},
      {"dev, absent password", dev, "a@x", std::nullopt, "user_password_required"},
      {"prod, empty password", prod, "a@x", "", ""},
      {"prod, no email", prod, "", "pw", "user_email_required"},
  };
  for (const auto& c : cases) {
    db::User u;
    u.Email = c.email;
    u.Password = c.password;
    // Stays empty when nothing is thrown, which is how an accepted row matches its "" code.
    std::string got;
    try {
      validateLoginInfo(u, c.settings);
    } catch (const core::ApiError& e) {
      got = e.message().Code;
    }
    EXPECT_EQ(got, c.wantCode) << c.name;
  }
}

TEST(NoCaseUpperBoundTest, Table) {
  struct Case {
    std::string prefix;
    std::optional<std::string> want;
  };
  // The bound is the lowercased prefix with its last byte raised by one: "An" gives "an", then
  // "ao". A final FF cannot be raised, so it is dropped and the byte before it is raised: "a\xFF"
  // gives "b". When no byte is left there is no bound.
  const Case cases[] = {
      {"", std::nullopt},
      {"a", "b"},
      {"An", "ao"},
      {"z", "{"},
      {"x@", "xA"},  // compares as "xa": wider than needed, never narrower
      {"\xC3\xA9", "\xC3\xAA"},
      {"a\xFF", "b"},
      {"\xFF\xFF", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(NoCaseUpperBound(c.prefix), c.want) << c.prefix;
}

}  // namespace
}  // namespace tessarine::domain
