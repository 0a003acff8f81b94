// Where the token's key lives on Linux: in the desktop's secret service when
// one answers (a private GNOME Keyring on a private bus, see
// support/with_keyring.sh), in an owner-only key file when none does.
#include "platform/data_protection.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using kavri::platform::DataProtection;

namespace {

// The folder name holds the process id and the test's name, so tests running side by side do not
// share a key file. What an earlier run left under that name is removed first.
class KeyFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("kavri-protect-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path key_file() const { return folder / DataProtection::kKeyFileName; }
    fs::path folder;
    const std::string token = "0f1e2d3c4b5a69788796a5b4c3d2e1f0cafebabe";
};

// The variable's presence is what counts; even an empty value means yes.
bool private_keyring() { return std::getenv("KAVRIVPN_TEST_PRIVATE_KEYRING") != nullptr; }

TEST_F(KeyFolder, WithoutASecretServiceTheKeyFileIsUsedAndThatIsSaid) {
    // With a secret service answering, protect() would keep the key there and make no file, so the
    // checks below would fail for the wrong reason.
    ASSERT_FALSE(private_keyring()) << "this case needs no secret service";
    const DataProtection protection(folder);
    const auto sealed = protection.protect(token);
    ASSERT_TRUE(sealed.ok) << sealed.error;
    EXPECT_NE(sealed.notice.find("No secret service answered"), std::string::npos) << sealed.notice;
    EXPECT_NE(sealed.notice.find(key_file().string()), std::string::npos) << sealed.notice;
    struct stat st {};
    ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
    // The mask leaves the nine permission bits: reading and writing for the owner, nothing for
    // group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto plain = protection.unprotect(sealed.data);
    ASSERT_TRUE(plain.ok) << plain.error;
    EXPECT_EQ(plain.data, token);
}

class SecretService : public KeyFolder {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so no folder is made and the test's body does not run.
        if (!private_keyring()) GTEST_SKIP() << "runs under support/with_keyring.sh (test SecretService.private_keyring)";
        KeyFolder::SetUp();
    }
};

TEST_F(SecretService, KeepsTheKeyOutOfTheDataFolder) {
    const DataProtection protection(folder);
    const auto sealed = protection.protect(token);
    ASSERT_TRUE(sealed.ok) << sealed.error;
    EXPECT_TRUE(sealed.notice.empty()) << sealed.notice;
    EXPECT_FALSE(fs::exists(key_file())) << "whoever can read the folder must not find the key there";
    EXPECT_TRUE(fs::is_empty(folder));

    // A second object on the same folder opens the data, so the key must come from the service and
    // not from memory held by the first.
    const auto plain = DataProtection(folder).unprotect(sealed.data);
    ASSERT_TRUE(plain.ok) << plain.error;
    EXPECT_EQ(plain.data, token);
    // The same key serves the next save; another folder has a key of its own.
    const auto again = protection.protect("second");
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(protection.unprotect(again.data).data, "second");
    const fs::path other = folder / "other";
    fs::create_directories(other);
    // The other folder lies inside the first and still must not reach its key.
    EXPECT_FALSE(DataProtection(other).unprotect(sealed.data).ok);
}

// A session saved while no secret service answered (its key in the file)
// still opens once one answers; the next save moves to the service.
TEST_F(SecretService, ASessionSealedWithTheKeyFileStillOpens) {
    // sodium_init() gives 0 the first time, 1 when already done and -1 on failure, so anything
    // from 0 up is fine.
    ASSERT_GE(sodium_init(), 0);
    unsigned char key[crypto_secretbox_KEYBYTES];
    randombytes_buf(key, sizeof key);
    {
        // The inner block closes the file, so the whole key is on disk before it is used.
        std::ofstream out(key_file(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(key), sizeof key);
    }
    fs::permissions(key_file(), fs::perms::owner_read | fs::perms::owner_write);
    // The sizes add up to 1 + 24 + 16 + 40 = 81 bytes: the version at 0, the nonce from 1 and the
    // box from 25. The box is the token's length plus its authentication tag.
    std::string sealed(1 + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + token.size(), '\0');
    auto* p = reinterpret_cast<unsigned char*>(sealed.data());
    p[0] = 1;  // the key-file layout: version, nonce, box
    // The nonce must be filled in before sealing, because the next call reads it from this same
    // place.
    randombytes_buf(p + 1, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(p + 1 + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(token.data()),
                          token.size(), p + 1, key);

    const DataProtection protection(folder);
    const auto plain = protection.unprotect(sealed);
    ASSERT_TRUE(plain.ok) << plain.error;
    EXPECT_EQ(plain.data, token);

    const auto resealed = protection.protect(token);
    ASSERT_TRUE(resealed.ok) << resealed.error;
    EXPECT_TRUE(resealed.notice.empty()) << resealed.notice;
    // The first byte names the layout, and it was 1 for the key file; a different one shows that
    // protect() chose the service although the file is still there.
    EXPECT_NE(resealed.data.substr(0, 1), sealed.substr(0, 1)) << "new saves keep the key in the service";
    // The same object has now opened both layouts, so unprotect() goes by the data it is given.
    EXPECT_EQ(protection.unprotect(resealed.data).data, token);
}

}  // namespace
