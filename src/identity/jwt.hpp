// JSON Web Tokens signed with RS256 or ES256, checked against a JSON Web Key set with
// OpenSSL directly. The algorithm a token names must match the type of the key it names
// (RS256 with an RSA key, ES256 with a P-256 key); every other algorithm, "none" and the
// HMAC family included, is refused, so a public key can never be used as an HMAC secret.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace tessarine::identity {

// Base64url without padding (RFC 7515 §2); a trailing "=" padding is tolerated on decode.
std::string Base64URLEncode(std::string_view bytes);
// nullopt for a character outside the alphabet or an impossible length.
std::optional<std::string> Base64URLDecode(std::string_view text);

// A token split into its parts. Holds no verdict: see VerifyJWT.
struct JWT {
  nlohmann::json header;     // the decoded JOSE header (an object)
  nlohmann::json claims;     // the decoded payload (an object)
  std::string signingInput;  // "<header>.<payload>" as received
  std::string signature;     // the decoded signature bytes
};

// Splits and decodes a compact token ("h.p.s"). nullopt when it does not have exactly three
// parts, a part is not base64url, or the header or payload is not a JSON object.
std::optional<JWT> ParseJWT(std::string_view token);

// A public key of a key set, as usable for verification.
class PublicKey {
 public:
  enum class Type { kRSA, kEC256 };

  // The key of one JWK: kty "RSA" with "n" and "e", or kty "EC" with crv "P-256", "x" and
  // "y". nullopt for any other or malformed entry.
  static std::optional<PublicKey> FromJWK(const nlohmann::json& jwk);
  // Wraps a key made elsewhere (tests); takes a reference of its own.
  static std::optional<PublicKey> FromEVP(EVP_PKEY* key);

  Type type() const { return type_; }
  // The JWK "alg" member when the set gave one ("RS256"/"ES256"), else "".
  const std::string& alg() const { return alg_; }

  // True when `signature` is a valid `alg` signature of `input` under this key. `alg` must
  // be "RS256" for an RSA key or "ES256" for a P-256 key (ES256 signatures are the 64-byte
  // r||s form); any other pairing is false.
  bool Verify(std::string_view alg, std::string_view input, std::string_view signature) const;

 private:
  PublicKey(std::shared_ptr<EVP_PKEY> key, Type type, std::string alg)
      : key_(std::move(key)), type_(type), alg_(std::move(alg)) {}
  std::shared_ptr<EVP_PKEY> key_;  // immutable once made; safe to share between threads
  Type type_;
  std::string alg_;
};

// Key id -> key. Entries whose "use" is present and not "sig", that lack a "kid", or that
// do not make a key are left out.
using KeySet = std::map<std::string, PublicKey, std::less<>>;
KeySet ParseJWKSet(const nlohmann::json& jwks);

// Why a token was refused; kOk when the signature checks.
enum class JWTVerdict { kOk, kMalformed, kAlgorithm, kUnknownKey, kBadSignature };

// Checks the signature of `jwt` with the key its header names ("kid") in `keys`: the header
// "alg" must be RS256 or ES256, match the key's type and, when the key states one, its
// "alg". Claims are not looked at.
JWTVerdict VerifyJWTSignature(const JWT& jwt, const KeySet& keys);

}  // namespace tessarine::identity
