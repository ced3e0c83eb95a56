/*
 * Seals configuration values to this machine. A 32-byte random secret is kept in a file found
 * through VOD_SECRET_FILE, XDG_CONFIG_HOME or the home folder. It is mixed with /etc/machine-id
 * through HKDF-SHA256 into an AES-256-GCM key, cached per secret-file path. protectValue writes a
 * version byte, a random nonce, the ciphertext and the tag, then base64-encodes them;
 * unprotectValue reverses this and returns nothing on any mismatch. The first key lookup creates
 * the secret file when none exists, and keepOutOfCoreDumps stands apart from the sealing.
 */
#include "platform/core/protect.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/core/files.h"

namespace platform {
namespace {

// Bytes in the secret file. readSmallFile reads at most one more, so a longer file shows as
// damaged rather than being cut to size.
constexpr std::size_t kSecretSize = 32;
// GCM nonce length, set explicitly on both the sealing and the opening side.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// First byte of every sealed value. It is also fed to GCM as associated data, so altering it makes
// the tag check fail.
constexpr unsigned char kVersion = 1;
using Key = std::array<unsigned char, 32>;

// Treats an empty variable the same as an unset one.
const char* envValue(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// Reads limit+1 bytes so the caller can tell a file of exactly limit bytes from a longer one. A
// missing or unreadable file gives an empty string.
std::string readSmallFile(const std::filesystem::path& p, std::size_t limit) {
  std::ifstream in(p, std::ios::binary);
  std::string s;
  if (!in) return s;
  s.resize(limit + 1);
  in.read(s.data(), static_cast<std::streamsize>(s.size()));
  s.resize(static_cast<std::size_t>(in.gcount()));
  return s;
}

void setWhy(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

std::string errnoText() { return failureReasonText(errno); }

// Makes the secret file once; a racing creator's file wins through link().
std::optional<std::string> loadOrCreateSecret(const std::filesystem::path& file, std::string* why) {
  // A file of exactly 32 bytes is the secret. Any other file that exists is refused rather than
  // overwritten, since the key derives from it and every value sealed with it would become
  // unreadable.
  std::string secret = readSmallFile(file, kSecretSize);
  if (secret.size() == kSecretSize) return secret;
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {  // damaged: never replaced
    setWhy(why, "本机密钥文件" + file.string() + "已损坏");
    return std::nullopt;
  }

  std::filesystem::path dir = file.parent_path();
  if (!dir.empty() && !std::filesystem::exists(dir, ec)) {
    // Only the last folder is made by mkdir with mode 0700; the folders above come from
    // create_directories with its default mode. EEXIST covers a creator that got there first.
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      setWhy(why, "无法建立本机密钥文件" + file.string() + "的文件夹：" + errnoText());
      return std::nullopt;
    }
  }
  unsigned char bytes[kSecretSize];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    setWhy(why, "无法生成本机密钥");
    return std::nullopt;
  }
  std::filesystem::path tmp = file;
  // The pid suffix keeps concurrent processes from sharing a temporary file. A leftover one with
  // the same pid is removed first so that O_EXCL can succeed.
  tmp += ".new." + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    setWhy(why, "无法建立本机密钥文件" + file.string() + "：" + errnoText());
    OPENSSL_cleanse(bytes, sizeof bytes);
    return std::nullopt;
  }
  // fsync comes before link, so the final name never points at bytes that are not yet on disk.
  bool ok = ::write(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  // EEXIST means another process placed its secret first. That counts as success, and the re-read
  // below returns the winner's bytes, so both processes derive the same key. The temporary name is
  // removed either way.
  if (ok && ::link(tmp.c_str(), file.c_str()) != 0 && errno != EEXIST) ok = false;
  if (!ok) setWhy(why, "无法写入本机密钥文件" + file.string() + "：" + errnoText());
  ::unlink(tmp.c_str());
  OPENSSL_cleanse(bytes, sizeof bytes);
  if (!ok) return std::nullopt;
  secret = readSmallFile(file, kSecretSize);
  if (secret.size() != kSecretSize) {
    setWhy(why, "无法读取本机密钥文件" + file.string());
    return std::nullopt;
  }
  return secret;
}

std::optional<Key> deriveKey(const std::string& secret) {
  // Trailing newlines and spaces are trimmed. A missing file leaves the id empty, and the key then
  // depends on the secret alone.
  std::string machineId = readSmallFile("/etc/machine-id", 256);
  while (!machineId.empty() && (machineId.back() == '\n' || machineId.back() == ' ')) machineId.pop_back();
  std::string ikm = secret + machineId;
  // Fixed salt and info strings; changing either changes every derived key.
  static constexpr char kSalt[] = "vod machine-bound values";
  static constexpr char kInfo[] = "Config.ini protected value v1";
  Key key{};
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                  &EVP_PKEY_CTX_free);
  std::size_t len = key.size();
  // Any failing step leaves ok false, and the length check catches a derive that wrote fewer than
  // 32 bytes.
  bool ok = ctx && EVP_PKEY_derive_init(ctx.get()) > 0 && EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) > 0 &&
            EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), reinterpret_cast<const unsigned char*>(kSalt),
                                        static_cast<int>(sizeof kSalt - 1)) > 0 &&
            EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), reinterpret_cast<const unsigned char*>(ikm.data()),
                                       static_cast<int>(ikm.size())) > 0 &&
            EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(kInfo),
                                        static_cast<int>(sizeof kInfo - 1)) > 0 &&
            EVP_PKEY_derive(ctx.get(), key.data(), &len) > 0 && len == key.size();
  OPENSSL_cleanse(ikm.data(), ikm.size());
  if (!ok) return std::nullopt;
  return key;
}

std::optional<Key> machineKey(std::string* why = nullptr) {
  // The lock also covers secret creation, so threads of one process do not race to make the file.
  // The cache is keyed by path, so a changed VOD_SECRET_FILE gets its own key.
  static std::mutex m;
  static std::map<std::filesystem::path, Key> cache;
  // The path is resolved on every call, before the lock, so environment changes take effect.
  std::filesystem::path file = machineSecretFile();
  std::lock_guard<std::mutex> lock(m);
  if (auto it = cache.find(file); it != cache.end()) return it->second;
  std::optional<std::string> secret = loadOrCreateSecret(file, why);
  if (!secret) return std::nullopt;
  std::optional<Key> key = deriveKey(*secret);
  // The secret is wiped once used, and only the key is cached. Failures are not cached, so a later
  // call tries again.
  OPENSSL_cleanse(secret->data(), secret->size());
  if (key)
    cache[file] = *key;
  else
    setWhy(why, "无法由本机密钥文件" + file.string() + "导出密钥");
  return key;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

std::filesystem::path machineSecretFile() {
  // Lookup order: VOD_SECRET_FILE as given, then XDG_CONFIG_HOME/vod, then the home folder's
  // .config/vod, with home taken from HOME or the password entry. With none of these, home stays
  // empty and the path is the relative .config/vod/machine.secret.
  if (const char* f = envValue("VOD_SECRET_FILE")) return std::filesystem::path(f);
  if (const char* x = envValue("XDG_CONFIG_HOME")) return std::filesystem::path(x) / "vod" / "machine.secret";
  std::filesystem::path home;
  if (const char* h = envValue("HOME")) {
    home = h;
  } else {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) home = found->pw_dir;
  }
  return home / ".config" / "vod" / "machine.secret";
}

std::optional<std::string> protectValue(std::string_view plain, std::string* why) {
  std::optional<Key> key = machineKey(why);
  if (!key) return std::nullopt;
  // The layout is version (1) | nonce (12) | ciphertext (as long as plain) | tag (16). Example: 5
  // plain bytes give 34 sealed bytes and 48 base64 characters.
  std::string sealed(1 + kNonceSize + plain.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  out[0] = kVersion;
  if (RAND_bytes(out + 1, kNonceSize) != 1) {
    setWhy(why, "无法生成随机数");
    return std::nullopt;
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  int fin = 0;
  // The update with a null output feeds the version byte as associated data before the plaintext.
  // GCM output is as long as its input, so the tag lands right after plain.size() ciphertext
  // bytes.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key->data(), out + 1) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, out, 1) == 1 &&
            EVP_EncryptUpdate(ctx.get(), out + 1 + kNonceSize, &len,
                              reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), out + 1 + kNonceSize + len, &fin) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + 1 + kNonceSize + plain.size()) == 1;
  if (!ok) {
    setWhy(why, "加密失败");
    return std::nullopt;
  }
  return base64Encode(sealed);
}

std::optional<std::string> unprotectValue(std::string_view text) {
  std::optional<std::string> sealed = base64Decode(text);
  // 29 bytes is the smallest sealed value, an empty plaintext. Anything shorter, or not valid
  // base64, is refused before the key is loaded.
  if (!sealed || sealed->size() < 1 + kNonceSize + kTagSize) return std::nullopt;
  auto* in = reinterpret_cast<unsigned char*>(sealed->data());
  if (in[0] != kVersion) return std::nullopt;
  std::optional<Key> key = machineKey();
  if (!key) return std::nullopt;
  // The ciphertext is whatever lies between the nonce and the 16-byte tag; it may be empty.
  std::size_t cipherLen = sealed->size() - 1 - kNonceSize - kTagSize;
  std::string plain(cipherLen, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  int fin = 0;
  // The expected tag is set before DecryptFinal, which fails when the tag does not match. The
  // partial plaintext is then wiped.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key->data(), in + 1) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, in, 1) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, in + 1 + kNonceSize,
                              static_cast<int>(cipherLen)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, in + 1 + kNonceSize + cipherLen) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) == 1;
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

// Standard alphabet with '=' padding. Example: "Ma" leaves rest 2 and v = 0x4D6100, which gives
// "TWE=".
std::string base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Each whole group of three bytes becomes four characters of six bits each, high bits first.
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                      static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Text whose length is not a multiple of four is refused, and so is empty text; no input ever
// decodes to an empty string.
std::optional<std::string> base64Decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // '=' is honoured only in the final group; anywhere else value('=') is -1 and the text is
    // refused. Padding adds zero bits and drops one or two output bytes: "TWE=" has pad 1 and
    // yields the two bytes "Ma".
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + static_cast<std::size_t>(k)];
      int d = k >= 4 - pad ? 0 : value(c);
      if (d < 0) return std::nullopt;
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    out += static_cast<char>((v >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

// Marks the process as not dumpable and sets the core-file limit to zero, so a crash writes no
// core file holding the key.
void keepOutOfCoreDumps() {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace platform
