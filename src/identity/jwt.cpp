// Token parsing, JWK keys and RS256/ES256 signature checks on OpenSSL 3.
#include "identity/jwt.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <array>

#include "core/base64.hpp"

namespace tessarine::identity {

namespace {

// Turns compact tokens and JWK entries into checked values and decides whether a token's signature
// holds. A token is split and decoded first. Its header then picks a key by "kid" from a set built
// earlier, and OpenSSL checks the signature over the text as received. Failures come back as an
// empty optional, false or a verdict, and one unusable key entry does not spoil its set. The small
// deleters hand OpenSSL objects to smart pointers, so early returns release them.
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BldFree {
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct SigFree {
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};

// Takes over one reference to the key, so the caller must not free it afterwards. Copies of the
// result share that reference, and the last one to go releases it.
std::shared_ptr<EVP_PKEY> ownKey(EVP_PKEY* k) {
  return std::shared_ptr<EVP_PKEY>(k, [](EVP_PKEY* p) { EVP_PKEY_free(p); });
}

// A key from OpenSSL parameters of key type `name` ("RSA", "EC").
std::shared_ptr<EVP_PKEY> keyFromParams(const char* name, OSSL_PARAM_BLD* bld) {
  // The builder keeps only pointers to big numbers and strings pushed without copying, and this
  // call reads them. The callers' values must therefore stay alive until it returns.
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld));
  if (!params) return nullptr;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
      EVP_PKEY_CTX_new_from_name(nullptr, name, nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) return nullptr;
  return ownKey(key);
}

// A missing member and one that is not text both give nullopt, so callers never reach the
// exception that get<std::string>() throws on another type.
std::optional<std::string> memberText(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// With exceptions off, a parse failure yields a discarded value, which is not an object. The one
// is_object test thus covers broken JSON as well as arrays, strings and numbers.
std::optional<nlohmann::json> decodeObject(std::string_view part) {
  auto bytes = Base64URLDecode(part);
  if (!bytes) return std::nullopt;
  nlohmann::json j = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  return j;
}

// The DER form OpenSSL verifies from the JOSE r||s form of a P-256 signature.
std::optional<std::string> ecdsaDER(std::string_view raw) {
  // Each half is a fixed 32-byte big-endian number, so the split at byte 32 is right for 64 bytes
  // only.
  if (raw.size() != 64) return std::nullopt;
  auto bytes = reinterpret_cast<const unsigned char*>(raw.data());
  std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(bytes, 32, nullptr);
  BIGNUM* s = BN_bin2bn(bytes + 32, 32, nullptr);
  // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds, so it stands last in the
  // condition. Whenever the branch below runs, both numbers are still ours to free, and BN_free
  // accepts null.
  if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return std::nullopt;
  }
  // Starting from null makes i2d_ECDSA_SIG allocate the buffer itself, to be released with
  // OPENSSL_free. The length varies with the values: a half with its top bit set needs a leading
  // zero byte, so two such halves encode to 72 bytes.
  unsigned char* der = nullptr;
  int len = i2d_ECDSA_SIG(sig.get(), &der);
  if (len <= 0) return std::nullopt;
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

}  // namespace

std::string Base64URLEncode(std::string_view bytes) {
  return core::Base64Encode(bytes, core::Base64Alphabet::kURL, false);
}

std::optional<std::string> Base64URLDecode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // Four digits carry three bytes, so two or three left over make one or two bytes. A single one
  // holds only 6 bits, less than a byte: "Zm9vY" has 5 digits and is refused.
  if (text.size() % 4 == 1) return std::nullopt;
  return core::Base64DecodeDigits(text, core::Base64Alphabet::kURL);
}

std::optional<JWT> ParseJWT(std::string_view token) {
  size_t a = token.find('.');
  if (a == std::string_view::npos) return std::nullopt;
  size_t b = token.find('.', a + 1);
  // Exactly two dots are required. For "h.p.s" a is 1 and b is 3, so the parts start at 0, 2 and
  // 4.
  if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  auto header = decodeObject(token.substr(0, a));
  auto claims = decodeObject(token.substr(a + 1, b - a - 1));
  auto signature = Base64URLDecode(token.substr(b + 1));
  if (!header || !claims || !signature) return std::nullopt;
  // The signature covers the encoded characters, so the received text is kept. Writing the parsed
  // JSON out again could change spacing or member order and break verification.
  return JWT{std::move(*header), std::move(*claims), std::string(token.substr(0, b)),
             std::move(*signature)};
}

std::optional<PublicKey> PublicKey::FromJWK(const nlohmann::json& jwk) {
  if (!jwk.is_object()) return std::nullopt;
  auto kty = memberText(jwk, "kty");
  // An empty text stands for no stated algorithm, and the key is then limited by its type alone.
  std::string alg = memberText(jwk, "alg").value_or("");
  if (kty == "RSA") {
    // and_then skips decoding when the member is missing, so the test below catches absent and
    // undecodable values alike.
    auto n = memberText(jwk, "n").and_then(Base64URLDecode);
    auto e = memberText(jwk, "e").and_then(Base64URLDecode);
    if (!n || !e || n->empty() || e->empty()) return std::nullopt;
    if (!alg.empty() && alg != "RS256") return std::nullopt;
    std::unique_ptr<BIGNUM, BnFree> bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(n->data()),
                                                 static_cast<int>(n->size()), nullptr));
    std::unique_ptr<BIGNUM, BnFree> be(BN_bin2bn(reinterpret_cast<const unsigned char*>(e->data()),
                                                 static_cast<int>(e->size()), nullptr));
    std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
    if (!bn || !be || !bld ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, be.get()) != 1) {
      return std::nullopt;
    }
    auto key = keyFromParams("RSA", bld.get());
    if (!key) return std::nullopt;
    return PublicKey(std::move(key), Type::kRSA, alg);
  }
  if (kty == "EC") {
    // A missing "crv" compares unequal to the text and is refused too.
    if (memberText(jwk, "crv") != "P-256") return std::nullopt;
    if (!alg.empty() && alg != "ES256") return std::nullopt;
    auto x = memberText(jwk, "x").and_then(Base64URLDecode);
    auto y = memberText(jwk, "y").and_then(Base64URLDecode);
    // The halves are joined without separators, so a short or long coordinate would shift the
    // other one.
    if (!x || !y || x->size() != 32 || y->size() != 32) return std::nullopt;
    // The byte 0x04 marks an uncompressed point: 1 + 32 + 32 = 65 bytes.
    std::string point = "\x04" + *x + *y;
    std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
    if (!bld ||
        OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) !=
            1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                         point.size()) != 1) {
      return std::nullopt;
    }
    // EVP_PKEY_fromdata checks that the point lies on the curve.
    auto key = keyFromParams("EC", bld.get());
    if (!key) return std::nullopt;
    return PublicKey(std::move(key), Type::kEC256, alg);
  }
  return std::nullopt;
}

std::optional<PublicKey> PublicKey::FromEVP(EVP_PKEY* key) {
  // The extra reference belongs to the shared pointer made next, so the returns below drop it and
  // the caller's own reference stays untouched.
  if (key == nullptr || EVP_PKEY_up_ref(key) != 1) return std::nullopt;
  auto owned = ownKey(key);
  if (EVP_PKEY_is_a(key, "RSA")) return PublicKey(std::move(owned), Type::kRSA, "");
  if (EVP_PKEY_is_a(key, "EC")) {
    char group[64] = {0};
    size_t len = 0;
    // The curve decides the type, since "EC" alone also covers other curves, which fall through to
    // nullopt.
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                       &len) == 1 &&
        std::string_view(group, len) == "prime256v1") {
      return PublicKey(std::move(owned), Type::kEC256, "");
    }
  }
  return std::nullopt;
}

bool PublicKey::Verify(std::string_view alg, std::string_view input,
                       std::string_view signature) const {
  // Declared out here because sig may become a view into it, and it has to live until the final
  // check.
  std::string der;
  std::string_view sig = signature;
  if (alg == "RS256") {
    if (type_ != Type::kRSA) return false;
  } else if (alg == "ES256") {
    if (type_ != Type::kEC256) return false;
    auto d = ecdsaDER(signature);
    if (!d) return false;
    der = std::move(*d);
    sig = der;
  } else {
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  // Both algorithms hash with SHA-256. For an RSA key OpenSSL's default padding is PKCS #1 v1.5,
  // the one RS256 uses.
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1) {
    return false;
  }
  // The result is 1 for a match, 0 for a mismatch and may be negative on error, so only 1 counts.
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
}

KeySet ParseJWKSet(const nlohmann::json& jwks) {
  KeySet keys;
  if (!jwks.is_object()) return keys;
  auto list = jwks.find("keys");
  if (list == jwks.end() || !list->is_array()) return keys;
  for (const auto& jwk : *list) {
    if (!jwk.is_object()) continue;
    auto kid = memberText(jwk, "kid");
    if (!kid || kid->empty()) continue;
    // An entry without "use" is kept; one that is present must equal "sig".
    if (auto use = jwk.find("use"); use != jwk.end() && *use != "sig") continue;
    // When two usable entries share a "kid", the later one replaces the earlier.
    if (auto key = PublicKey::FromJWK(jwk)) keys.insert_or_assign(*kid, std::move(*key));
  }
  return keys;
}

// The order of tests decides the verdict: the algorithm is judged before the key is looked up, so
// an HS256 token with an unknown "kid" gives kAlgorithm, not kUnknownKey.
JWTVerdict VerifyJWTSignature(const JWT& jwt, const KeySet& keys) {
  auto alg = memberText(jwt.header, "alg");
  if (!alg) return JWTVerdict::kMalformed;
  if (*alg != "RS256" && *alg != "ES256") return JWTVerdict::kAlgorithm;
  auto kid = memberText(jwt.header, "kid");
  if (!kid) return JWTVerdict::kUnknownKey;
  auto it = keys.find(*kid);
  if (it == keys.end()) return JWTVerdict::kUnknownKey;
  const PublicKey& key = it->second;
  // The token's algorithm has to fit the key found, not the other way round. An ES256 header
  // naming an RSA key stops here, before any signature work.
  PublicKey::Type want = *alg == "RS256" ? PublicKey::Type::kRSA : PublicKey::Type::kEC256;
  if (key.type() != want || (!key.alg().empty() && key.alg() != *alg)) {
    return JWTVerdict::kAlgorithm;
  }
  return key.Verify(*alg, jwt.signingInput, jwt.signature) ? JWTVerdict::kOk
                                                           : JWTVerdict::kBadSignature;
}

}  // namespace tessarine::identity
