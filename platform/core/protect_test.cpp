/*
 * Tests the machine-bound sealing against a throwaway secret. Each Protected test points
 * VOD_SECRET_FILE into a fresh temporary directory, so the secret is made during the test and
 * deleted after it. Other tests cover round trips, tampering, a damaged secret, core-dump settings
 * and strict Base64.
 */
#include "platform/core/protect.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace platform {
namespace {

class Protected : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vod-secret-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // The "sub" directory does not exist yet, so the first seal must create it; the first test
    // checks that it gets mode 0700.
    useSecret(dir_ / "sub" / "machine.secret");
  }
  void TearDown() override {
    ::unsetenv("VOD_SECRET_FILE");
    std::filesystem::remove_all(dir_);
  }
  void useSecret(const std::filesystem::path& p) { ::setenv("VOD_SECRET_FILE", p.c_str(), 1); }

  std::filesystem::path dir_;
};

TEST_F(Protected, RoundTripsAndMakesTheSecretOnceWithMode0600) {
  // Covers a short text, the empty text, multibyte UTF-8 with blanks and a 300-byte value.
  for (const std::string& plain : {std::string("tomfelrik"), std::string(), std::string("密码 with blanks"), std::string(300, 'x')}) {
    std::optional<std::string> sealed = protectValue(plain);
    ASSERT_TRUE(sealed);
    if (!plain.empty()) {
      EXPECT_EQ(sealed->find(plain), std::string::npos);
    }
    EXPECT_TRUE(base64Decode(*sealed));
    EXPECT_EQ(unprotectValue(*sealed), plain);
  }
  EXPECT_NE(protectValue("same"), protectValue("same"));  // fresh nonce each time

  std::filesystem::path secret = dir_ / "sub" / "machine.secret";
  ASSERT_EQ(machineSecretFile(), secret);
  struct stat st {};
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The secret is 32 raw bytes, the size of an AES-256 key.
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(secret.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Protected, TamperedPlainAndForeignValuesDoNotDecrypt) {
  std::string sealed = *protectValue("tomfelrik");
  std::string raw = *base64Decode(sealed);
  // Flips the low bit of the first, sixth, middle and last byte; each change must make decryption
  // fail.
  for (std::size_t i : {std::size_t{0}, std::size_t{5}, raw.size() / 2, raw.size() - 1}) {
    std::string t = raw;
    t[i] = static_cast<char>(t[i] ^ 0x01);
    EXPECT_FALSE(unprotectValue(base64Encode(t))) << "byte " << i;
  }
  const std::string others[] = {"tomfelrik", "", "abcd", "AAAA", sealed.substr(0, sealed.size() - 4),
                                sealed + "AAAA", "!!!!" + sealed.substr(4)};
  for (const std::string& o : others) EXPECT_FALSE(unprotectValue(o)) << o;

  // Another machine's secret cannot open it.
  useSecret(dir_ / "other.secret");
  EXPECT_FALSE(unprotectValue(sealed));
}

TEST_F(Protected, ADamagedSecretIsNeverReplaced) {
  std::filesystem::path bad = dir_ / "short.secret";
  // A five-byte file acts as a damaged secret. The last check shows it was not overwritten.
  std::ofstream(bad, std::ios::binary) << "short";
  useSecret(bad);
  std::string why;
  EXPECT_FALSE(protectValue("x", &why));
  EXPECT_NE(why.find(bad.string()), std::string::npos) << why;  // names the file for the administrator
  EXPECT_EQ(std::filesystem::file_size(bad), 5u);
}

// In a child, so that this test process keeps its own settings.
TEST(CoreDumps, AfterTheCallTheProcessCannotBeDumpedAndItsCoreSizeIsZero) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Only the child changes its dumpable flag and core limit. _exit ends it without running exit
  // handlers inherited from the test process.
  if (child == 0) {
    keepOutOfCoreDumps();
    rlimit core{};
    const bool off = ::prctl(PR_GET_DUMPABLE) == 0 && ::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 &&
                     core.rlim_max == 0;
    ::_exit(off ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Base64, Table) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {{"", ""},           {"f", "Zg=="},        {"fo", "Zm8="},
                        {"foo", "Zm9v"},    {"foob", "Zm9vYg=="}, {std::string("\xFF\xFE\x00", 3), "//4A"}};
  for (const Case& c : cases) {
    EXPECT_EQ(base64Encode(c.bytes), c.text);
    // base64Encode maps the empty input to the empty text, but base64Decode refuses that text, so
    // it is not decoded.
    if (!c.text.empty()) {
      EXPECT_EQ(base64Decode(c.text), c.bytes);
    }
  }
  for (const char* bad : {"", "Zg", "Zg=", "Z===", "Zm9v\n", "Zm 9", "Zg==Zg=="}) EXPECT_FALSE(base64Decode(bad)) << bad;
}

}  // namespace
}  // namespace platform
