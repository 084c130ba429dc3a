/*
 * Signs and verifies Ed25519 by two routes. Messages in memory go to OpenSSL, while streamed ones
 * use the field, point and scalar arithmetic here. Both streaming signers expand the seed into a
 * scalar and a nonce prefix, turn a nonce into the point R, hash R, the public key and the message
 * into a challenge, and finish in combine. StreamSigner hashes the message into the nonce first
 * and so must read it again in Finish; OnePassSigner fixes its nonce at construction, so Update
 * feeds the challenge directly. In both, Finish ends the running hash, so it comes once, after the
 * last Update.
 */
#include "signing/ed25519.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "base/fs.h"
#include "base/unique_fd.h"

namespace tidewell::signing {
namespace {

// Deleters for unique_ptr, so the OpenSSL objects are freed on every return path, failures
// included.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// The curve arithmetic below follows TweetNaCl's construction: a field element
// of GF(2^255 - 19) is 16 signed limbs of 16 bits, points are extended
// coordinates (X, Y, Z, T), and every step runs in time independent of secrets.
using Field = std::array<std::int64_t, 16>;
using Point = std::array<Field, 4>;

constexpr Field kZero{};
constexpr Field kOne{1};
// 2 * d, with d = -121665 / 121666.
constexpr Field kD2{0xf159, 0x26b2, 0x9b94, 0xebd6, 0xb156, 0x8283, 0x149a, 0x00e0,
                    0xd130, 0xeef3, 0x80f2, 0x198e, 0xfce7, 0x56df, 0xd9dc, 0x2406};
// The base point's coordinates.
constexpr Field kBaseX{0xd51a, 0x8f25, 0x2d60, 0xc956, 0xa7b2, 0x9525, 0xc760, 0x692c,
                       0xdc5c, 0xfdd6, 0xe231, 0xc0a4, 0x53fe, 0xcd6e, 0x36d3, 0x2169};
// y = 4/5 mod p, lowest limb first.
constexpr Field kBaseY{0x6658, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666,
                       0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666};
// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian bytes.
constexpr std::int64_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                     0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                     0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// Brings every limb back to 16 bits; a carry out of the top limb wraps as 38
// because 2^256 = 38 (mod p).
void carry(Field& o) {
  for (int i = 0; i < 16; ++i) {
    // The shift rounds down, so negative limbs work too: -1 gives c = -1 and leaves 65535. The
    // wrapped top carry can push limb 0 past 16 bits again, which is why callers run carry more
    // than once.
    const std::int64_t c = o[i] >> 16;
    o[i] -= c * 65536;
    if (i < 15) {
      o[i + 1] += c;
    } else {
      o[0] += 38 * c;
    }
  }
}

// Swaps p and q when bit is 1, without a branch.
void swapIf(Field& p, Field& q, std::int64_t bit) {
  // bit must be 0 or 1: 1 gives a mask of all ones, 0 gives a mask of zero, which leaves both
  // values unchanged.
  const std::int64_t mask = ~(bit - 1);
  for (int i = 0; i < 16; ++i) {
    const std::int64_t t = mask & (p[i] ^ q[i]);
    p[i] ^= t;
    q[i] ^= t;
  }
}

// Limbs are left uncarried here and in sub, where they may also turn negative. That is fine as
// input to mul: with limbs of up to 18 bits, its sums stay below 2^46.
Field add(const Field& a, const Field& b) {
  Field o;
  for (int i = 0; i < 16; ++i) o[i] = a[i] + b[i];
  return o;
}

Field sub(const Field& a, const Field& b) {
  Field o;
  for (int i = 0; i < 16; ++i) o[i] = a[i] - b[i];
  return o;
}

Field mul(const Field& a, const Field& b) {
  std::int64_t t[31] = {};
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j < 16; ++j) t[i + j] += a[i] * b[j];
  }
  // Limb i + 16 weighs 2^256 times limb i, so it folds down multiplied by 38. t[15] has no
  // partner, as the highest product index is 30.
  for (int i = 0; i < 15; ++i) t[i] += 38 * t[i + 16];
  Field o;
  for (int i = 0; i < 16; ++i) o[i] = t[i];
  carry(o);
  carry(o);
  return o;
}

// a^(p-2) = 1/a.
Field invert(const Field& a) {
  Field c = a;
  // p - 2 = 2^255 - 21 has all of its bits 0 to 254 set except 2 and 4. Starting from c = a covers
  // bit 254; each step squares, then multiplies where the bit is set. The sequence is the same for
  // every a, and zero gives zero.
  for (int bit = 253; bit >= 0; --bit) {
    c = mul(c, c);
    if (bit != 2 && bit != 4) c = mul(c, a);
  }
  return c;
}

// The canonical 32-byte little-endian form: fully reduced below p.
std::array<std::uint8_t, 32> pack(const Field& n) {
  Field t = n;
  carry(t);
  carry(t);
  carry(t);
  // After the carries the value is below 2^256 = 2p + 38, so p may have to come off twice. Each
  // round computes m = t - p and keeps it unless that borrows: p + 3 becomes 3 in the first round
  // and stays 3 in the second.
  for (int round = 0; round < 2; ++round) {
    Field m;
    m[0] = t[0] - 0xffed;
    for (int i = 1; i < 15; ++i) {
      m[i] = t[i] - 0xffff - ((m[i - 1] >> 16) & 1);
      m[i - 1] &= 0xffff;
    }
    m[15] = t[15] - 0x7fff - ((m[14] >> 16) & 1);
    const std::int64_t borrow = (m[15] >> 16) & 1;
    m[14] &= 0xffff;
    // A borrow of 1 means t was already below p, so t stays.
    swapIf(t, m, 1 - borrow);
  }
  std::array<std::uint8_t, 32> out;
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(t[i] & 0xff);
    out[2 * i + 1] = static_cast<std::uint8_t>(t[i] >> 8);
  }
  return out;
}

// p += q on the twisted Edwards curve (the unified addition law, also a doubling).
void addPoint(Point& p, const Point& q) {
  // All products that read p and q are taken before p is written, so q may be the same point as p.
  const Field a = mul(sub(p[1], p[0]), sub(q[1], q[0]));
  const Field b = mul(add(p[0], p[1]), add(q[0], q[1]));
  const Field c = mul(mul(p[3], q[3]), kD2);
  Field d = mul(p[2], q[2]);
  d = add(d, d);
  const Field e = sub(b, a);
  const Field f = sub(d, c);
  const Field g = add(d, c);
  const Field h = add(b, a);
  p[0] = mul(e, f);
  p[1] = mul(h, g);
  p[2] = mul(g, f);
  p[3] = mul(e, h);
}

void swapPointsIf(Point& p, Point& q, std::int64_t bit) {
  for (int i = 0; i < 4; ++i) swapIf(p[i], q[i], bit);
}

// The compressed point: y with the sign of x in the top bit.
std::array<std::uint8_t, 32> packPoint(const Point& p) {
  const Field zi = invert(p[2]);
  std::array<std::uint8_t, 32> out = pack(mul(p[1], zi));
  // y is below 2^255, so the top bit of the last byte is free to carry the lowest bit of x.
  out[31] ^= static_cast<std::uint8_t>((pack(mul(p[0], zi))[0] & 1) << 7);
  return out;
}

// scalar * B by a Montgomery ladder over all 256 bits.
Point multiplyBase(const std::array<std::uint8_t, 32>& scalar) {
  Point p{kZero, kOne, kOne, kZero};
  Point q{kBaseX, kBaseY, kOne, mul(kBaseX, kBaseY)};
  // Between steps q - p = B holds, starting from p = neutral point and q = B. For scalar 2, the
  // leading zero bits change nothing, bit 1 gives p = B and q = 2B, and bit 0 gives p = 2B and q =
  // 3B. Each bit costs the same swaps and additions, whatever its value.
  for (int i = 255; i >= 0; --i) {
    const std::int64_t bit = (scalar[i / 8] >> (i & 7)) & 1;
    swapPointsIf(p, q, bit);
    addPoint(q, p);
    Point doubled = p;
    addPoint(doubled, p);
    p = doubled;
    swapPointsIf(p, q, bit);
  }
  return p;
}

// x (64 limbs of any size that fit) reduced modulo L into 32 bytes.
std::array<std::uint8_t, 32> reduceModOrder(std::int64_t x[64]) {
  for (int i = 63; i >= 32; --i) {
    std::int64_t c = 0;
    int j = i - 32;
    for (; j < i - 12; ++j) {
      // 16 * L is 2^256 plus a small rest, so subtracting 16 * x[i] * L, shifted down by 32 limbs,
      // cancels limb i and changes only lower ones. Bytes 16 to 30 of L are zero, so the loop
      // stops after 20 limbs, the last four just settling the carry.
      x[j] += c - 16 * x[i] * kOrder[j - (i - 32)];
      // Rounds to nearest, keeping limbs within -128 to 127: 200 gives c = 1 and leaves -56.
      c = (x[j] + 128) >> 8;
      x[j] -= c * 256;
    }
    x[j] += c;
    x[i] = 0;
  }
  std::int64_t c = 0;
  for (int j = 0; j < 32; ++j) {
    // x[31] >> 4 estimates how many times L fits, as L is just above 2^252. x[31] itself changes
    // only in the last step, so the factor is the same for every limb.
    x[j] += c - (x[31] >> 4) * kOrder[j];
    c = x[j] >> 8;
    x[j] &= 255;
  }
  // A carry of -1 means one L too many was taken off; subtracting c * L puts it back.
  for (int j = 0; j < 32; ++j) x[j] -= c * kOrder[j];
  std::array<std::uint8_t, 32> out;
  for (int i = 0; i < 32; ++i) {
    x[i + 1] += x[i] >> 8;
    out[i] = static_cast<std::uint8_t>(x[i] & 255);
  }
  return out;
}

std::array<std::uint8_t, 32> reduceDigest(std::string_view digest) {
  std::int64_t x[64];
  // digest must hold 64 bytes; the length is not checked. The cast keeps 0xff at 255 where a
  // signed char would give -1.
  for (int i = 0; i < 64; ++i) x[i] = static_cast<unsigned char>(digest[i]);
  return reduceModOrder(x);
}

std::string_view bytesOf(const std::array<std::uint8_t, 32>& a) {
  return {reinterpret_cast<const char*>(a.data()), a.size()};
}

// Reads the whole message from opener through a buffer of fixed size.
base::Result<void> readMessage(const MessageOpener& opener, const std::function<void(std::string_view)>& sink) {
  auto reader = opener();
  if (!reader) return std::unexpected(reader.error());
  std::vector<char> buffer(1 << 16);
  for (;;) {
    auto n = (*reader)->Read(buffer);
    if (!n) return std::unexpected(n.error());
    // A read of zero bytes is the end of the message, so an empty message never reaches sink. The
    // view passed to sink is overwritten by the next read, so sink must use it at once.
    if (*n == 0) return {};
    sink({buffer.data(), *n});
  }
}

// Owns the descriptor and keeps the path for error texts. A read interrupted by a signal is
// retried, and end of file comes back as 0, which readMessage takes as the end.
class FileReader final : public base::Reader {
 public:
  FileReader(base::UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  base::Result<std::size_t> Read(std::span<char> buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd_.Get(), buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return base::Fail(base::SysError("read " + path_.string(), errno));
    }
  }

 private:
  base::UniqueFd fd_;
  std::filesystem::path path_;
};

// SHA-512 of the seed, whose first half, clamped, becomes the secret scalar
// a; the second half is the nonce prefix. The caller wipes what it returns.
std::string expandSeed(const Seed& seed, std::array<std::uint8_t, 32>& scalar) {
  std::string expanded = DigestOf(DigestKind::Sha512, {reinterpret_cast<const char*>(seed.data()), seed.size()});
  for (int i = 0; i < 32; ++i) scalar[i] = static_cast<std::uint8_t>(expanded[i]);
  // Clamping makes the scalar a multiple of 8, clears bit 255 and sets bit 254: a first byte of
  // 0xff becomes 0xf8, a last byte of 0xff becomes 0x7f.
  scalar[0] &= 248;
  scalar[31] &= 127;
  scalar[31] |= 64;
  return expanded;
}

// The signature R | S, S = (r + k * a) mod L, from the nonce r, its point R,
// the challenge digest SHA-512(R | A | M) and the secret scalar a.
SignatureBytes combine(const std::array<std::uint8_t, 32>& nonce, const std::array<std::uint8_t, 32>& commitment,
                       std::string_view challengeDigest, const std::array<std::uint8_t, 32>& scalar) {
  // A nonce must serve one challenge only: two signatures with the same r give S1 - S2 = (k1 - k2)
  // * a, from which a can be solved.
  const std::array<std::uint8_t, 32> challenge = reduceDigest(challengeDigest);
  std::int64_t x[64] = {};
  for (int i = 0; i < 32; ++i) x[i] = nonce[i];
  for (int i = 0; i < 32; ++i) {
    // Schoolbook product without carries: a limb gathers at most 32 * 255 * 255 + 255 = 2081055,
    // and reduceModOrder takes limbs of that size. The highest index used is 62.
    for (int j = 0; j < 32; ++j) x[i + j] += static_cast<std::int64_t>(challenge[i]) * scalar[j];
  }
  const std::array<std::uint8_t, 32> s = reduceModOrder(x);
  // x held the nonce and products of the secret scalar. OPENSSL_cleanse is used because a compiler
  // may drop a plain clear of memory that is not read again.
  OPENSSL_cleanse(x, sizeof x);
  SignatureBytes signature(bytesOf(commitment));
  signature += bytesOf(s);
  return signature;
}

// Returns a null Key when OpenSSL fails, so callers test it before use.
Key privateKey(const Seed& seed) {
  return Key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

}  // namespace

base::Result<PublicBytes> PublicFromSeed(const Seed& seed) {
  const Key key = privateKey(seed);
  PublicBytes out;
  // In: the room in out. On return: the length written, which must still be 32.
  std::size_t size = out.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), out.data(), &size) != 1 || size != out.size()) {
    return base::Fail("derive the Ed25519 public key: openssl failed");
  }
  return out;
}

base::Result<SignatureBytes> SignMessage(const Seed& seed, std::string_view message) {
  const Key key = privateKey(seed);
  std::unique_ptr<EVP_MD_CTX, ContextFree> ctx(EVP_MD_CTX_new());
  std::string signature(64, '\0');
  std::size_t size = signature.size();
  // The digest argument is null because Ed25519 does its own hashing. The tests short-circuit, so
  // a null key or context never reaches the signing calls.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      size != 64) {
    return base::Fail("Ed25519 signing: openssl failed");
  }
  return signature;
}

bool VerifyMessage(const PublicBytes& key, std::string_view message, std::string_view signature) {
  if (signature.size() != 64) return false;
  const Key pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, ContextFree> ctx(EVP_MD_CTX_new());
  // EVP_DigestVerify can return values other than 0 and 1 on errors, so only 1 counts as a match.
  // A bad key or an OpenSSL failure thus gives false, just like a wrong signature.
  return pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

StreamSigner::StreamSigner(const Seed& seed) : nonceHash_(DigestKind::Sha512) {
  std::string expanded = expandSeed(seed, scalar_);
  public_ = packPoint(multiplyBase(scalar_));
  // The prefix, bytes 32 to 63, must enter the nonce hash before the first message chunk.
  nonceHash_.Update(std::string_view(expanded).substr(32));
  OPENSSL_cleanse(expanded.data(), expanded.size());
}

StreamSigner::~StreamSigner() { OPENSSL_cleanse(scalar_.data(), scalar_.size()); }

// First pass: r = SHA-512(prefix | M).
void StreamSigner::Update(std::string_view chunk) { nonceHash_.Update(chunk); }

// opener must yield the same bytes that Update received. Otherwise the nonce comes from one
// message and the challenge from another: the result differs from SignMessage's, and one nonce
// could end up serving two challenges.
base::Result<SignatureBytes> StreamSigner::Finish(const MessageOpener& opener) {
  // R = (r mod L) * B.
  std::string nonceDigest = nonceHash_.Finish();
  std::array<std::uint8_t, 32> nonce = reduceDigest(nonceDigest);
  OPENSSL_cleanse(nonceDigest.data(), nonceDigest.size());
  const std::array<std::uint8_t, 32> commitment = packPoint(multiplyBase(nonce));

  // Second pass: k = SHA-512(R | A | M) mod L.
  Digest challengeHash(DigestKind::Sha512);
  challengeHash.Update(bytesOf(commitment));
  challengeHash.Update(bytesOf(public_));
  if (auto read = readMessage(opener, [&](std::string_view chunk) { challengeHash.Update(chunk); }); !read) {
    // The failure path returns before the wipe below, so it clears the nonce itself.
    OPENSSL_cleanse(nonce.data(), nonce.size());
    return std::unexpected(read.error());
  }
  SignatureBytes signature = combine(nonce, commitment, challengeHash.Finish(), scalar_);
  OPENSSL_cleanse(nonce.data(), nonce.size());
  return signature;
}

base::Result<OnePassSigner> OnePassSigner::Start(const Seed& seed, base::RandomSource& random) {
  std::array<unsigned char, 32> fresh{};
  // Randomness is drawn before the signer exists, so a failed draw yields an error and no signer.
  if (auto filled = random.Fill(fresh); !filled) return base::Fail("draw an Ed25519 nonce", filled);
  return OnePassSigner(seed, fresh);
}

OnePassSigner::OnePassSigner(const Seed& seed, const std::array<unsigned char, 32>& fresh)
    : challengeHash_(DigestKind::Sha512) {
  std::string expanded = expandSeed(seed, scalar_);
  const PublicBytes publicKey = packPoint(multiplyBase(scalar_));
  // r = SHA-512(prefix | fresh random bytes | a counter) mod L: secret, and
  // never the same for two signatures as long as the generator works.
  static std::atomic<std::uint64_t> counter = 0;
  // The counter is shared by all signers in the process and atomic, so concurrent ones get
  // different numbers, and the hash input differs even if the random bytes repeat. Its byte order
  // does not matter, as n is only hashed here.
  const std::uint64_t n = counter.fetch_add(1);
  Digest nonceHash(DigestKind::Sha512);
  nonceHash.Update(std::string_view(expanded).substr(32));
  nonceHash.Update({reinterpret_cast<const char*>(fresh.data()), fresh.size()});
  nonceHash.Update({reinterpret_cast<const char*>(&n), sizeof n});
  std::string nonceDigest = nonceHash.Finish();
  nonce_ = reduceDigest(nonceDigest);
  OPENSSL_cleanse(nonceDigest.data(), nonceDigest.size());
  OPENSSL_cleanse(expanded.data(), expanded.size());
  commitment_ = packPoint(multiplyBase(nonce_));
  // The message follows R and A in the challenge hash.
  challengeHash_.Update(bytesOf(commitment_));
  // The public key is needed only for this hash, so it is not kept as a member.
  challengeHash_.Update(bytesOf(publicKey));
}

OnePassSigner::OnePassSigner(OnePassSigner&& other) noexcept
    : scalar_(other.scalar_),
      nonce_(other.nonce_),
      commitment_(other.commitment_),
      challengeHash_(std::move(other.challengeHash_)) {
  // The copied secrets are wiped from the source, leaving one live copy; the source must not sign
  // after this. The commitment is public, as it becomes the first half of the signature.
  OPENSSL_cleanse(other.scalar_.data(), other.scalar_.size());
  OPENSSL_cleanse(other.nonce_.data(), other.nonce_.size());
}

OnePassSigner::~OnePassSigner() {
  OPENSSL_cleanse(scalar_.data(), scalar_.size());
  OPENSSL_cleanse(nonce_.data(), nonce_.size());
}

void OnePassSigner::Update(std::string_view chunk) { challengeHash_.Update(chunk); }

SignatureBytes OnePassSigner::Finish() { return combine(nonce_, commitment_, challengeHash_.Finish(), scalar_); }

base::Result<SignatureBytes> SignStream(const Seed& seed, const MessageOpener& opener) {
  StreamSigner signer(seed);
  if (auto read = readMessage(opener, [&](std::string_view chunk) { signer.Update(chunk); }); !read) {
    // A failed first pass returns before Finish, so opener is not called a second time.
    return std::unexpected(read.error());
  }
  return signer.Finish(opener);
}

base::Result<SignatureBytes> SignFile(const Seed& seed, const std::filesystem::path& path) {
  // Runs once per pass, so each pass has its own descriptor starting at byte 0. The file must not
  // change between the passes. Capturing by reference works because SignStream calls the opener
  // only before it returns.
  return SignStream(seed, [&]() -> base::Result<std::unique_ptr<base::Reader>> {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) return base::Fail(base::SysError("open " + path.string(), errno));
    return std::make_unique<FileReader>(std::move(fd), path);
  });
}

}  // namespace tidewell::signing
