/*
 * Reads and writes Ed25519 keys as text, checking a secret key before it becomes a SigningKey.
 * ParseSecretKey looks at the first non-empty line to choose between parseMinisign and fromSeed;
 * both derive the public key from the seed, so a parsed key never carries a public half that its
 * seed does not produce. SecretKeyFileText builds the layout that parseMinisign takes apart, and
 * both go through checksumOf, so the three must change together.
 */
#include "signing/key.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/fs.h"
#include "base/unique_fd.h"
#include "signing/digest.h"

namespace tidewell::signing {
namespace {

constexpr std::string_view kCommentPrefix = "untrusted comment:";

// Offsets in a decoded minisign secret key.
constexpr std::size_t kKdfAt = 2, kChecksumAlgAt = 4, kKeyIDAt = 54, kSecretAt = 62, kChecksumAt = 126,
                      kSecretKeySize = 158;

std::string_view chars(const auto& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// Copies the first N bytes and ignores the rest, with no length check: bytes must hold at least N,
// which callers establish beforehand.
template <std::size_t N>
std::array<std::uint8_t, N> arrayFrom(std::string_view bytes) {
  std::array<std::uint8_t, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(bytes[i]);
  return out;
}

// The lines of a text without their "\r\n" or "\n" endings, empty ones skipped.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The "\r" goes before the emptiness test, so a bare "\r\n" counts as empty: "a\r\n\r\nb"
    // gives "a" and "b". The views point into text, which must outlive them.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// Hashes 74 bytes: the 2-byte algorithm, the 8-byte key id and the 64 secret bytes. The last of
// these end at 62 + 64 = 126, so it also works on a key whose checksum is not yet appended.
std::string checksumOf(std::string_view decoded) {
  std::string covered(decoded.substr(0, 2));
  covered += decoded.substr(kKeyIDAt, 8);
  covered += decoded.substr(kSecretAt, 64);
  std::string sum = Blake2b256(covered);
  OPENSSL_cleanse(covered.data(), covered.size());
  return sum;
}

base::Result<SigningKey> parseMinisign(std::string_view line) {
  auto decoded = base::Base64Decode(line);
  if (!decoded || decoded->size() != kSecretKeySize) return base::Fail("invalid minisign secret key");
  const std::string_view d = *decoded;
  const auto wipe = [&] { OPENSSL_cleanse(decoded->data(), decoded->size()); };
  if (d.substr(0, 2) != "Ed" || d.substr(kChecksumAlgAt, 2) != "B2") {
    wipe();
    return base::Fail("unsupported minisign secret key algorithm");
  }
  // Tested ahead of the checksum, so that a password-protected key is reported as such and not as
  // a mismatch.
  if (d.substr(kKdfAt, 2) == "Sc") {
    wipe();
    return base::Fail("encrypted minisign secret key: remove its password with `minisign -C -W -s <file>`");
  }
  // The explicit length matters: built from the literal alone, the view would stop at the first
  // zero byte and be empty.
  if (d.substr(kKdfAt, 2) != std::string_view("\0\0", 2)) {
    wipe();
    return base::Fail("unsupported minisign secret key algorithm");
  }
  const std::string_view stored = d.substr(kChecksumAt, 32);
  if (stored != std::string(32, '\0') && !base::ConstantTimeEqual(checksumOf(d), stored)) {
    wipe();
    return base::Fail("minisign secret key checksum mismatch");
  }
  // d views the buffer that wipe() clears, so these copies must be taken first. The secret is the
  // seed (62 to 93) followed by the public key (94 to 125).
  const auto id = arrayFrom<8>(d.substr(kKeyIDAt, 8));
  Seed seed = arrayFrom<32>(d.substr(kSecretAt, 32));
  const auto claimed = arrayFrom<32>(d.substr(kSecretAt + 32, 32));
  wipe();
  auto derived = PublicFromSeed(seed);
  if (!derived || *derived != claimed) {
    OPENSSL_cleanse(seed.data(), seed.size());
    return base::Fail("minisign secret key: public half does not match the seed");
  }
  SigningKey key(id, seed, *derived);
  OPENSSL_cleanse(seed.data(), seed.size());
  return key;
}

base::Result<SigningKey> fromSeed(std::string_view seedBytes) {
  Seed seed = arrayFrom<32>(seedBytes);
  auto derived = PublicFromSeed(seed);
  if (!derived) {
    OPENSSL_cleanse(seed.data(), seed.size());
    return std::unexpected(derived.error());
  }
  const std::string hash = DigestOf(DigestKind::Blake2b512, chars(*derived));
  SigningKey key(arrayFrom<8>(hash), seed, *derived);
  OPENSSL_cleanse(seed.data(), seed.size());
  return key;
}

}  // namespace

SigningKey::SigningKey(KeyID id, const Seed& seed, const PublicBytes& publicKey)
    : public_{id, publicKey}, seed_(seed) {}
SigningKey::~SigningKey() { OPENSSL_cleanse(seed_.data(), seed_.size()); }
// With copying declared and no move, moving a SigningKey copies it too, and each object wipes its
// own seed on destruction.
SigningKey::SigningKey(const SigningKey&) = default;
SigningKey& SigningKey::operator=(const SigningKey&) = default;

std::string KeyIDHex(const KeyID& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += kHex[*it >> 4];
    out += kHex[*it & 15];
  }
  // "06A9F7E73131EFB3" loses its leading 0 and becomes "6A9F7E73131EFB3". An id of zeros has no
  // other digit to find and gives "0".
  const auto first = out.find_first_not_of('0');
  return first == std::string::npos ? "0" : out.substr(first);
}

base::Result<SigningKey> ParseSecretKey(std::string_view text) {
  const auto all = lines(text);
  if (!all.empty() && all[0].starts_with(kCommentPrefix)) {
    if (all.size() < 2) return base::Fail("invalid minisign secret key");
    return parseMinisign(all[1]);
  }
  if (all.size() == 1) {
    if (auto seed = base::Base64Decode(all[0]); seed && seed->size() == 32) {
      auto key = fromSeed(*seed);
      OPENSSL_cleanse(seed->data(), seed->size());
      return key;
    }
  }
  return base::Fail("invalid secret key: expected a minisign secret key or the base64 of a 32-byte Ed25519 seed");
}

base::Result<SigningKey> LoadSecretKeyFile(const std::filesystem::path& path) {
  auto text = base::ReadWholeFile(path);
  if (!text) return base::Fail("signing key", text);
  auto key = ParseSecretKey(*text);
  OPENSSL_cleanse(text->data(), text->size());
  if (!key) return base::Fail("signing key " + path.string(), key);
  return key;
}

base::Result<SigningKey> GenerateKey(base::RandomSource& random) {
  Seed seed;
  KeyID id;
  if (auto filled = random.Fill(seed); !filled) return std::unexpected(filled.error());
  if (auto filled = random.Fill(id); !filled) return std::unexpected(filled.error());
  auto derived = PublicFromSeed(seed);
  if (!derived) return std::unexpected(derived.error());
  SigningKey key(id, seed, *derived);
  OPENSSL_cleanse(seed.data(), seed.size());
  return key;
}

std::string SecretKeyFileText(const SigningKey& key) {
  std::string raw("Ed");
  raw.append(2, '\0');
  raw += "B2";
  raw.append(32 + 8 + 8, '\0');  // no key derivation: salt and limits unused
  raw += chars(key.Public().id);
  raw += chars(key.SeedBytes());
  raw += chars(key.Public().key);
  // raw is 6 + 48 + 8 + 32 + 32 = 126 bytes here, just what checksumOf reads; the 32-byte sum
  // brings it to kSecretKeySize, 158.
  raw += checksumOf(raw);
  std::string text = "untrusted comment: minisign secret key " + KeyIDHex(key.Public().id) + " (unencrypted)\n" +
                     base::Base64Encode(raw) + "\n";
  OPENSSL_cleanse(raw.data(), raw.size());
  return text;
}

base::Result<void> WriteSecretKeyFile(const SigningKey& key, const std::filesystem::path& path) {
  const std::string prefix = "write signing key " + path.string();
  // The temporary name is in path's directory because a hard link cannot cross file systems.
  // mkostemp rewrites the X's in place, so temp afterwards holds the real name.
  std::string temp = path.string() + ".tmp-XXXXXX";
  base::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));  // mode 0600
  if (!fd.Valid()) return base::Fail(base::Wrap(prefix, base::SysError("create", errno)));
  std::string text = SecretKeyFileText(key);
  auto written = base::WriteAll(fd.Get(), text, "write");
  OPENSSL_cleanse(text.data(), text.size());
  base::Result<void> done = written;
  // Synced before it is linked, so path names the file only after its bytes were flushed. A failed
  // step skips the later ones but not the unlink.
  if (done && ::fsync(fd.Get()) != 0) done = base::Fail(base::SysError("fsync", errno));
  // Release gives up ownership so that fd does not close the descriptor a second time; after an
  // earlier failure fd still owns it.
  if (done && ::close(fd.Release()) != 0) done = base::Fail(base::SysError("close", errno));
  // A link, unlike a rename, never replaces a key that is already there.
  if (done && ::link(temp.c_str(), path.c_str()) != 0) done = base::Fail(base::SysError("link", errno));
  ::unlink(temp.c_str());
  if (!done) return base::Fail(prefix, done);
  return {};
}

std::string MinisignPublicKeyLine(const PublicKey& key) {
  std::string raw("Ed");
  raw += chars(key.id);
  raw += chars(key.key);
  return base::Base64Encode(raw);
}

std::string MinisignPublicKeyFile(const PublicKey& key) {
  return "untrusted comment: minisign public key " + KeyIDHex(key.id) + "\n" + MinisignPublicKeyLine(key) + "\n";
}

std::string TauriPublicKey(const PublicKey& key) { return base::Base64Encode(MinisignPublicKeyFile(key)); }

std::string SparklePublicKey(const PublicKey& key) { return base::Base64Encode(chars(key.key)); }

std::string PublicKeyPEM(const PublicKey& key) {
  // The DER SubjectPublicKeyInfo of an Ed25519 key is this fixed prefix and the 32 bytes (RFC 8410).
  std::string der("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);
  // The length 12 is spelled out above because the prefix ends in a zero byte, which a plain
  // literal would lose. 12 + 32 = 44 bytes encode to 60 characters, which fit one 64-character PEM
  // line.
  der += chars(key.key);
  return "-----BEGIN PUBLIC KEY-----\n" + base::Base64Encode(der) + "\n-----END PUBLIC KEY-----\n";
}

base::Result<PublicKey> ParsePublicKey(std::string_view text) {
  auto all = lines(text);
  if (!all.empty() && all[0].starts_with(kCommentPrefix)) all.erase(all.begin());
  // Stricter than the minisign form in ParseSecretKey, which ignores lines after the key: here a
  // further non-empty line is an error.
  if (all.size() != 1) return base::Fail("invalid minisign public key");
  auto raw = base::Base64Decode(all[0]);
  if (!raw || raw->size() != 42 || !raw->starts_with("Ed")) return base::Fail("invalid minisign public key");
  return PublicKey{arrayFrom<8>(std::string_view(*raw).substr(2)), arrayFrom<32>(std::string_view(*raw).substr(10))};
}

}  // namespace tidewell::signing
