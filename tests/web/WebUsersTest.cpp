// The users file and password checks, with hashes made by libsodium here.
#include "CWebUsers.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <sodium.h>

namespace {

// The cheapest Argon2id parameters keep the suite fast; the stored string names them.
std::string QuickHash(const std::string& strPassword)
{
    // crypto_pwhash_STRBYTES holds the encoded hash and its terminating zero, so the returned
    // string ends there.
    char hash[crypto_pwhash_STRBYTES];
    // sodium_init returns 0, 1 when already done, or -1 on failure.
    EXPECT_EQ(sodium_init() >= 0, true);
    EXPECT_EQ(crypto_pwhash_str(hash, strPassword.data(), strPassword.size(), crypto_pwhash_OPSLIMIT_MIN,
                                crypto_pwhash_MEMLIMIT_MIN),
              0);
    return hash;
}

} // namespace

TEST(AWebUsersFile, VerifiesKnownUsersAndRefusesWrongPasswordsAndUnknownNames)
{
    TempDir dir;
    const std::string strAnna = QuickHash("s3cret");
    const std::string strBoris = QuickHash("пароль");
    LogCapture log;
    CWebUsers users;
    // The comment, the CRLF ending and the blank line are taken quietly, while the fifth line has
    // no colon, the sixth no name and the seventh no hash, and each of these is logged as ignored.
    ASSERT_TRUE(users.Read(dir.Write("users", "# operators\nanna:" + strAnna + "\r\n\nboris:" + strBoris +
                                                  "\nbroken line\n:" + strAnna + "\ncarl:plaintext\n")));
    EXPECT_TRUE(users.Verify("anna", "s3cret"));
    EXPECT_TRUE(users.Verify("boris", "пароль"));
    EXPECT_FALSE(users.Verify("anna", "пароль"));
    // An empty password fails against a real hash.
    EXPECT_FALSE(users.Verify("anna", ""));
    // An unknown name is checked against another user's hash, never accepted with that user's password.
    EXPECT_FALSE(users.Verify("nobody", "s3cret"));
    // carl's line was ignored, so carl is unknown.
    EXPECT_FALSE(users.Verify("carl", "plaintext"));
    EXPECT_TRUE(log.Contains("line 5 ignored"));
    EXPECT_TRUE(log.Contains("line 6 ignored"));
    EXPECT_TRUE(log.Contains("line 7 ignored"));
}

TEST(AWebUsersFile, RefusesAFileWithoutUsersOrNotThere)
{
    TempDir dir;
    CWebUsers users;
    EXPECT_FALSE(users.Read(dir.File("absent")));
    // A file with only a comment has no users and is refused like an absent one.
    EXPECT_FALSE(users.Read(dir.Write("users", "# nobody yet\n")));
    EXPECT_TRUE(users.Empty());
    EXPECT_FALSE(users.Verify("anna", ""));
}

TEST(AWebUsersFile, TakesTheHashThatHashPasswordPrints)
{
    const std::string strHash = CWebUsers::HashPassword("correct horse");
    // rfind from position 0 returning 0 means the hash starts with the Argon2id prefix.
    ASSERT_EQ(strHash.rfind(crypto_pwhash_STRPREFIX, 0), 0U) << strHash;
    // Each call draws a new salt, so the same password gives a different string.
    EXPECT_NE(CWebUsers::HashPassword("correct horse"), strHash);  // salted
    TempDir dir;
    CWebUsers users;
    ASSERT_TRUE(users.Read(dir.Write("users", "anna:" + strHash + "\n")));
    EXPECT_TRUE(users.Verify("anna", "correct horse"));
}
