// Every way the service refuses a request, declared once: its code, the HTTP status the
// response pipeline answers it with, the text a person reads, and whether that text carries a
// detail. A Message is made only from this table (core/message.hpp).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tessarine::core {

// X(name, code, status, text, detail): `code` "" for the few refusals without one; `detail`
// kDetail when `text` holds one "{}" that the refusing site fills in (a field, a role, a
// name), kNone when the text is fixed. Codes and texts are the system's own: clients and
// people rely on them as they are written here.
//
// One code names one situation, with three exceptions kept for the clients that know them:
// "workbook_not_admin", "token_needs_session" and "otp_setup_required" each have two texts
// (kSharedCodes below). Codeless refusals are all answered 400: nothing but their text tells
// them apart in a reply.
#define TESSARINE_REFUSAL_KINDS(X)                                                            \
  /* The pipeline's and the guards' */                                                      \
  X(kLoginRequired, "login_required", 401, "Login required to access this functionality",   \
    kNone)                                                                                  \
  X(kCSRF, "csrf_error", 403, "There is a problem with csrf verification", kNone)           \
  X(kAdminOnly, "", 400, "This functionality is only available to system admins", kNone)    \
  X(kPermissionDenied, "", 400, "You do not have permission to access this functionality.", \
    kNone)                                                                                  \
  X(kTokenReadOnly, "token_read_only", 400, "This token may only read", kNone)              \
  X(kInvalidOAuthToken, "invalid_oauth_token", 400, "Invalid OAuth Token", kNone)           \
  X(kInvalidInput, "invalid_input", 400, "Invalid input ({})", kDetail)                     \
  X(kInvalidRequest, "invalid_request", 400, "Invalid request ({})", kDetail)               \
  X(kRequiredField, "required_field", 400, "Field {} is required", kDetail)                 \
  X(kBodyTooLarge, "body_too_large", 413, "The request body is too large", kNone)           \
  X(kUnsupportedCoding, "unsupported_content_encoding", 415,                                \
    "Content-Encoding {} is not supported", kDetail)                                        \
  X(kServerBusy, "server_busy", 503, "The service is busy; try again shortly", kNone)       \
  X(kTooManyStreams, "too_many_streams", 429, "At most {} live streams per session",        \
    kDetail)                                                                                \
  X(kTooManyExports, "too_many_exports", 429,                                              \
    "At most {} audit exports at once: try again when one has ended", kDetail)              \
  /* A failure that is not the caller's: what failed goes to the log, never to the client */ \
  X(kInternal, "", 400, "The service could not complete this request. Please try again",    \
    kNone)                                                                                  \
  X(kDatabaseUnavailable, "database_unavailable", 503,                                      \
    "The database is not available at the moment. Please try again shortly", kNone)        \
  X(kRecordNotFound, "", 400, "record not found", kNone)                                    \
  X(kDuplicateRecord, "duplicate_record", 400, "A record with these values already exists", \
    kNone)                                                                                  \
  X(kInvalidValue, "invalid_value", 400,                                                    \
    "A value is not accepted: it is too long, out of range or missing", kNone)              \
  X(kVersionMismatch, "version_mismatch", 400,                                              \
    "Data in the server is already updated. Please refresh and try again", kNone)           \
  /* The schema endpoints (admins only): the schema operation's own account of a failure */ \
  X(kSchemaOperation, "", 400, "{}", kDetail)                                               \
  /* Accounts and sign-in */                                                                \
  X(kInvalidLogin, "", 400, "Invalid login", kNone)                                         \
  X(kLoginThrottled, "login_throttled", 429,                                                \
    "Too many failed log-ins. Please wait a moment and try again.", kNone)                  \
  X(kUserNameRequired, "user_name_required", 400, "User name required", kNone)              \
  X(kUserEmailRequired, "user_email_required", 400, "User email required", kNone)           \
  X(kUserPasswordRequired, "user_password_required", 400, "User password required", kNone)  \
  X(kUserNoPassword, "user_no_password", 400, "Password login is not allowed", kNone)       \
  X(kUserAlreadyExists, "user_already_exists", 400, "User already exists", kNone)           \
  X(kLocalUsersNotAllowed, "local_users_not_allowed", 400, "Local users are not allowed",   \
    kNone)                                                                                  \
  X(kInactiveAccount, "inactive_account", 400, "This account is no longer active", kNone)   \
  X(kPasswordTooShort, "user_password_too_short", 400,                                      \
    "Password must be at least {} characters", kDetail)                                     \
  X(kPasswordTooLong, "user_password_too_long", 400,                                        \
    "Password must be at most {} bytes (most accented letters and symbols count as 2 or "   \
    "more)",                                                                                \
    kDetail)                                                                                \
  X(kLastAdmin, "last_admin", 400,                                                          \
    "This is the only active administrator: make another account administrator first",     \
    kNone)                                                                                  \
  X(kSetupDone, "setup_done", 400,                                                          \
    "The administrator has already been created: please sign in", kNone)                    \
  X(kSetupInvalid, "setup_invalid", 400,                                                    \
    "This set-up address is not valid or has expired: restart the service for a new one",  \
    kNone)                                                                                  \
  X(kUserListSort, "user_list_sort", 400,                                                   \
    "sort must be name, email, role or created, with - for descending", kNone)              \
  X(kExternalEmailUnverified, "oidc_email_unverified", 400,                                 \
    "The identity provider has not verified this e-mail address", kNone)                    \
  X(kExternalEmailMissing, "oidc_email_missing", 400,                                       \
    "The identity provider gave no e-mail address for this person", kNone)                  \
  /* Two-factor codes and API tokens */                                                     \
  X(kOtpRequired, "otp_required", 400, "Enter the code from your authenticator app", kNone) \
  X(kOtpInvalid, "otp_invalid", 400, "This code is not valid or was used already", kNone)   \
  X(kOtpSetupRequired, "otp_setup_required", 400,                                           \
    "This service requires two-factor codes: set them up to sign in", kNone)                \
  X(kOtpSetupAgain, "otp_setup_required", 400,                                              \
    "An administrator turned off your two-factor codes: set them up again", kNone)          \
  X(kOtpReset, "otp_reset", 400,                                                            \
    "An administrator turned off your two-factor codes: set them up again", kNone)          \
  X(kOtpLocalOnly, "otp_local_only", 400,                                                   \
    "Two-factor codes are for accounts that sign in with a password", kNone)                \
  X(kOtpNotPending, "otp_not_pending", 400, "Start the two-factor set-up first", kNone)     \
  X(kOtpAlreadyOn, "otp_already_on", 400, "Two-factor codes are on already", kNone)         \
  X(kOtpNotOn, "otp_not_on", 400, "Two-factor codes are not on", kNone)                     \
  X(kTwoFactorNeedsSession, "token_needs_session", 400,                                     \
    "Two-factor codes are changed by a signed-in person", kNone)                            \
  X(kTokenNeedsSession, "token_needs_session", 400,                                         \
    "Tokens are made by a signed-in person, not by a token", kNone)                         \
  X(kTokenNotFound, "token_not_found", 400, "This token does not exist or was revoked",     \
    kNone)                                                                                  \
  /* Teams */                                                                               \
  X(kTeamMemberUnique, "team_member_unique", 400,                                           \
    "Users cannot be added to the team more than once", kNone)                              \
  X(kTeamNeedsAdmin, "team_needs_admin", 400,                                               \
    "Atleast one user should be the admin of the team", kNone)                              \
  X(kTeamSysPermission, "team_sys_permission_error", 400,                                   \
    "Users with {} role cannot manage a team", kDetail)                                     \
  X(kTeamNotAdmin, "team_not_admin", 400, "Only admins of a team can manage it", kNone)     \
  X(kTeamNotMember, "team_not_member", 400, "Only members of a team can see its workbooks", \
    kNone)                                                                                  \
  /* Workbooks: access, content, lock and history */                                        \
  X(kWorkbookSysPermission, "workbook_sys_permission_error", 400,                           \
    "Users with {} role cannot edit a workbook", kDetail)                                   \
  X(kWorkbookNotViewer, "workbook_not_viewer", 400,                                         \
    "Only users with access can view the workbook", kNone)                                  \
  X(kWorkbookNotEditor, "workbook_not_editor", 400,                                         \
    "Only users with editor role can edit the workbook", kNone)                             \
  X(kWorkbookNotAdmin, "workbook_not_admin", 400,                                           \
    "Only users with admin role can manage the workbook access", kNone)                     \
  X(kTrashNotAdmin, "workbook_not_admin", 400,                                              \
    "Only an admin of the workbook can restore it from the trash", kNone)                   \
  X(kWorkbookNotFound, "workbook_not_found", 400, "Workbook not found", kNone)              \
  X(kAccessMemberUnique, "access_member_unique", 400,                                       \
    "Users and teams cannot be granted access to the workbook more than once", kNone)       \
  X(kWorkbookNeedsAdmin, "workbook_needs_admin", 400,                                       \
    "Atleast one user or team should be the admin of the workbook", kNone)                  \
  X(kAclUserOrTeam, "wb_acl_user_or_team", 400, "User or team are required", kNone)         \
  X(kAlreadyLocked, "wb_already_locked", 400, "This workbook is already locked", kNone)     \
  X(kLockedByAnother, "wb_locked_by_another", 400, "This workbook is locked by {}",         \
    kDetail)                                                                                \
  X(kForceUnlockNotAdmin, "wb_locked_by_another.force", 400,                                \
    "Only an admin of the workbook can force unlock it", kNone)                             \
  X(kContentConflict, "wb_content_conflict", 400,                                           \
    "This workbook was changed since you opened it: {}", kDetail)                           \
  X(kVersionNotFound, "wb_version_not_found", 400,                                          \
    "Version {} is not in the history of this workbook", kDetail)                           \
  /* The desktop windows (shown there, never answered over HTTP) */                         \
  X(kBackupNotSupported, "backup_not_supported", 400,                                       \
    "Backup operation not supported for database {}", kDetail)                              \
  X(kLatestVersionNotFound, "latest_version_info_not_found", 400,                           \
    "Latest version details currently not available, please try again later", kNone)

// One declared refusal kind.
enum class Refusal : uint8_t {
#define TESSARINE_REFUSAL_NAME(name, code, status, text, detail) name,
  TESSARINE_REFUSAL_KINDS(TESSARINE_REFUSAL_NAME)
#undef TESSARINE_REFUSAL_NAME
};

// Whether a kind's text carries a detail filled in where it refuses.
enum class RefusalDetail : uint8_t { kNone, kDetail };

struct RefusalKind {
  Refusal kind;
  std::string_view code;  // "" for a refusal without a code
  int status;             // the HTTP status of a refusal that comes without a value
  std::string_view text;  // for kDetail, with one "{}" where the detail goes
  RefusalDetail detail;
};

// Every declared kind, in declaration order (entry i is the kind with the value i).
std::span<const RefusalKind> RefusalKinds();

// The declaration of `kind`.
const RefusalKind& KindOf(Refusal kind);

// Codes that name two kinds (one status, two texts): what clients already rely on.
inline constexpr std::string_view kSharedCodes[] = {"workbook_not_admin", "token_needs_session",
                                                    "otp_setup_required"};

}  // namespace tessarine::core
