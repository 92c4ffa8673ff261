// Test-only: signing keys that make tokens the way an identity provider does (RS256 with
// RSA, ES256 with P-256) and publish their public halves as JWKs. Included by tests only.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "identity/google.hpp"
#include "identity/jwt.hpp"

namespace tessarine::identity::testing {

class TestSigningKey {
 public:
  enum class Kind { kRSA, kEC };

  explicit TestSigningKey(Kind kind)
      : kind_(kind),
        key_(kind == Kind::kRSA ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"), EVP_PKEY_free) {
    if (!key_) throw std::runtime_error("key generation failed");
  }

  Kind kind() const { return kind_; }
  EVP_PKEY* pkey() const { return key_.get(); }
  const char* alg() const { return kind_ == Kind::kRSA ? "RS256" : "ES256"; }

  // The public key as a JWK with `kid` (and "alg" and "use" as the provider writes them).
  nlohmann::json JWK(const std::string& kid) const {
    nlohmann::json j;
    j["kid"] = kid;
    j["use"] = "sig";
    j["alg"] = alg();
    if (kind_ == Kind::kRSA) {
      j["kty"] = "RSA";
      j["n"] = Base64URLEncode(bnParam(OSSL_PKEY_PARAM_RSA_N));
      j["e"] = Base64URLEncode(bnParam(OSSL_PKEY_PARAM_RSA_E));
    } else {
      unsigned char point[65];
      size_t len = 0;
      EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point,
                                      sizeof point, &len);
      j["kty"] = "EC";
      j["crv"] = "P-256";
      j["x"] = Base64URLEncode(std::string(reinterpret_cast<char*>(point) + 1, 32));
      j["y"] = Base64URLEncode(std::string(reinterpret_cast<char*>(point) + 33, 32));
    }
    return j;
  }

  // A compact token over `claims` with the header {"alg", "kid", "typ"}. `alg` overrides the
  // key's own algorithm in the header only (the signature is always made with this key).
  std::string Sign(const nlohmann::json& claims, const std::string& kid,
                   const std::string& alg = "") const {
    nlohmann::json header = {{"alg", alg.empty() ? alg_() : alg}, {"kid", kid}, {"typ", "JWT"}};
    std::string input = Base64URLEncode(header.dump()) + "." + Base64URLEncode(claims.dump());
    return input + "." + Base64URLEncode(RawSignature(input));
  }

  // The JOSE signature of `input` (PKCS#1 v1.5 for RSA, r||s for P-256).
  std::string RawSignature(const std::string& input) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key_.get());
    size_t len = 0;
    auto in = reinterpret_cast<const unsigned char*>(input.data());
    EVP_DigestSign(md.get(), nullptr, &len, in, input.size());
    std::string sig(len, '\0');
    EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, in, input.size());
    sig.resize(len);
    if (kind_ == Kind::kRSA) return sig;
    auto p = reinterpret_cast<const unsigned char*>(sig.data());
    ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
    std::string raw(64, '\0');
    BN_bn2binpad(ECDSA_SIG_get0_r(es), reinterpret_cast<unsigned char*>(raw.data()), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(es), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
    ECDSA_SIG_free(es);
    return raw;
  }

 private:
  std::string alg_() const { return alg(); }
  std::string bnParam(const char* name) const {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key_.get(), name, &bn);
    std::string out(static_cast<size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    BN_free(bn);
    return out;
  }

  Kind kind_;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

// Keys made once per test process (RSA generation takes a while).
inline const TestSigningKey& SharedRSAKey() {
  static const TestSigningKey key(TestSigningKey::Kind::kRSA);
  return key;
}
inline const TestSigningKey& SharedECKey() {
  static const TestSigningKey key(TestSigningKey::Kind::kEC);
  return key;
}
inline const TestSigningKey& OtherRSAKey() {
  static const TestSigningKey key(TestSigningKey::Kind::kRSA);
  return key;
}

// A key source serving a JWK set from memory, as Google's endpoint would, counting fetches.
class LocalKeySource : public GoogleKeySource {
 public:
  explicit LocalKeySource(nlohmann::json jwks = {{"keys", nlohmann::json::array()}},
                          std::optional<std::chrono::seconds> maxAge = std::chrono::seconds(3600))
      : jwks_(std::move(jwks)), maxAge_(maxAge) {}

  KeyFetch Fetch() override {
    std::lock_guard lock(mutex_);
    ++fetches_;
    if (fail_) throw std::runtime_error("key source unreachable");
    return KeyFetch{jwks_.dump(), maxAge_};
  }
  void Publish(nlohmann::json jwks) {
    std::lock_guard lock(mutex_);
    jwks_ = std::move(jwks);
  }
  void SetFailing(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
  }
  int Fetches() const {
    std::lock_guard lock(mutex_);
    return fetches_;
  }

 private:
  mutable std::mutex mutex_;
  nlohmann::json jwks_;                         // guarded by mutex_
  std::optional<std::chrono::seconds> maxAge_;  // guarded by mutex_
  bool fail_ = false;                           // guarded by mutex_
  int fetches_ = 0;                             // guarded by mutex_
};

// {"keys": [...]} of the given JWKs.
inline nlohmann::json KeySetOf(std::initializer_list<nlohmann::json> jwks) {
  return nlohmann::json{{"keys", nlohmann::json::array_t(jwks)}};
}

}  // namespace tessarine::identity::testing
