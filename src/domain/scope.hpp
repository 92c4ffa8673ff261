// What a domain operation runs with: the database handle (each statement on its own, or all
// inside one transaction), the signed-in caller whom the record hooks stamp, and the SQL
// texts of the database's dialect. Operations take a Scope; the parts of an operation that
// must run inside its transaction take a TxScope, so a call site shows which one it is:
//   Transact(scope, [&](const TxScope& tx) { ... hasRole(tx, id, {...}) ... });
#pragma once

#include <type_traits>
#include <utility>

#include "core/context.hpp"
#include "core/message.hpp"
#include "core/session_user.hpp"
#include "db/db.hpp"
#include "domain/statements.hpp"

namespace tessarine::domain {

class TxScope;

// Cheap to copy; must not outlive the database (or, for a TxScope, the transaction).
class Scope {
 public:
  // The scope of a request: the database and the signed-in user (if any) that `ctx`
  // carries (db::WithDatabase, core::WithUserContext). Throws db::DbError when `ctx`
  // carries no database.
  static Scope FromContext(const core::Context& ctx) { return Scope(db::GetDB(ctx)); }
  // `db` acting for `user` (nullptr: no one signed in).
  static Scope For(db::Database& db, const core::SessionUser* user) {
    core::Context ctx = db::WithDatabase({}, db);
    if (user != nullptr) ctx = core::WithUserContext(*user, ctx);
    return Scope(db::GetDB(ctx));
  }

  // The signed-in user; refuses with the login-required message when there is none
  // (operations are reached only through guarded routes, so this is a safeguard).
  const core::SessionUser& Caller() const {
    if (user_ == nullptr) throw core::ApiError(core::LoginRequired());
    return *user_;
  }
  // The signed-in user, or nullptr.
  const core::SessionUser* User() const { return user_; }
  // The handle every statement of this scope runs on.
  const db::Handle& DB() const { return handle_; }
  // The SQL texts of this database's dialect.
  const Statements& SQL() const { return *sql_; }
  bool InTransaction() const { return handle_.InTransaction(); }
  // The same database and dialect acting for `user` instead (the hooks stamp that user).
  Scope ActingFor(const core::SessionUser& user) const {
    return Scope(handle_.WithContext(core::WithUserContext(user, handle_.Context())));
  }

 protected:
  explicit Scope(db::Handle handle)
      : handle_(std::move(handle)),
        user_(core::SessionUserFromContext(handle_.Context())),
        sql_(&StatementsFor(handle_.database().Dialect())) {}

 private:
  template <class F>
  friend auto Transact(const Scope& scope, F&& fn);

  db::Handle handle_;
  const core::SessionUser* user_;  // points into handle_'s context
  const Statements* sql_;
};

// A scope whose statements all run inside one write transaction. Made by Transact only.
class TxScope : public Scope {
 private:
  explicit TxScope(db::Handle handle) : Scope(std::move(handle)) {}
  template <class F>
  friend auto Transact(const Scope& scope, F&& fn);
};

// Runs fn(tx) in one write transaction (BEGIN IMMEDIATE) and commits; an exception from `fn`
// rolls everything back and propagates. Inside a transaction already, `fn` joins it.
// A transient failure (a deadlock, a lock wait timed out, a cluster's certification failure,
// a connection lost before the commit) runs the whole transaction again after a short
// jittered pause (db::Database::Retrying): `fn` may run several times and must not consume
// what it is given (move it back on the way out, or copy it).
template <class F>
auto Transact(const Scope& scope, F&& fn) {
  using R = std::invoke_result_t<F, const TxScope&>;
  if (scope.InTransaction()) return fn(TxScope(scope.DB()));
  db::Database& database = scope.DB().database();
  return database.Retrying([&]() -> R {
    db::Transaction transaction(database, db::TxMode::kWrite, scope.DB().Context());
    // The transaction's context carries its handle, so that record hooks that write (a new
    // workbook's content row) write inside it too.
    TxScope tx(db::GetDB(transaction.Context()));
    if constexpr (std::is_void_v<R>) {
      fn(tx);
      transaction.Commit();
    } else {
      R result = fn(tx);
      transaction.Commit();
      return result;
    }
  });
}

}  // namespace tessarine::domain
