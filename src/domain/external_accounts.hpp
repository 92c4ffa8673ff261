// The accounts of people who sign in through an OpenID Connect provider. A person is known
// by the provider's issuer and subject, kept beside the account (one account may also have
// a password and a Google subject); a first sign-in links the account of the same verified
// e-mail address, or makes a new one.
// Refusals are thrown as core::ApiError; database failures as db::DbError.
#pragma once

#include <optional>
#include <string>

#include "core/message.hpp"
#include "db/user.hpp"
#include "domain/scope.hpp"

namespace tessarine::domain {

// "oidc_email_unverified": the provider does not vouch for the address of an existing
// account, so the account is not handed over.
core::Message ExternalEmailUnverified();
// "oidc_email_missing": no account is linked and the provider gave no e-mail address.
core::Message ExternalEmailMissing();

struct ExternalIdentity {
  std::string Issuer, Subject;
  std::string Email, Name;
  bool EmailVerified = false;
  // True: a member of the administrators' groups (made an admin at this sign-in). False or
  // absent: the role is left as it is.
  bool Admin = false;
};

// In one transaction: the account linked to (Issuer, Subject); else the account of Email
// when EmailVerified (linked from now on); else a new account, linked, "admin" when no
// account holds the admin role, else "editor". The login stamp is written and, for Admin,
// the role set to "admin". Throws InactiveAccount() for an inactive account,
// ExternalEmailUnverified() when the address belongs to an account but is not verified,
// ExternalEmailMissing() when there is no address, UserAlreadyExists() when the account of
// the address is linked to another subject of the same issuer.
db::User ExternalUserLogin(const Scope& scope, const ExternalIdentity& who);

}  // namespace tessarine::domain
