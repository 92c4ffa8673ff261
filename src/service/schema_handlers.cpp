// Handlers of the "/schema" routes: the live schema as DDL, the pending changes towards the
// embedded DDL files, and applying them. Admins only; no body is read.
#include "db/db.hpp"
#include "domain/audit.hpp"
#include "schema/schema.hpp"
#include "service/request_scope.hpp"
#include "service/routes.hpp"

namespace tessarine::service {

namespace {

// The operation's value and error as the pipeline writes them: an error together with a
// non-empty statement list is answered 200 with the error message.
api::Result toResult(schema::OperationResult r) {
  api::Result out;
  bool hasValue = !r.Value.is_null() && !(r.Value.is_array() && r.Value.empty() && r.Error);
  if (hasValue) out.value = api::Json::parse(r.Value.dump());
  if (r.Error) out.error = core::Refuse(core::Refusal::kSchemaOperation, *r.Error);
  return out;
}

template <class Op>
api::Result runSchemaOperation(Op&& op) {
  try {
    return toResult(op());
  } catch (const core::ApiError&) {
    throw;
  } catch (const db::DbError&) {
    throw;  // the pipeline answers it by its kind; the database's text goes to the log
  } catch (const std::exception& e) {
    // The schema layer's own account (a schema file that cannot be read or parsed): the
    // admin asking needs it.
    throw core::ApiError(core::Refusal::kSchemaOperation, e.what());
  }
}

}  // namespace

void SetupSchemaHandlers(http::Router& schema, const Deps& deps) {
  const api::Pipeline& p = deps.pipeline;
  const identity::Guards& g = deps.guards;

  schema.Get("/", p.ToJSONResponse(g.APIWithAdminSession([&db = deps.db](http::Request&) {
    return runSchemaOperation([&] { return schema::ShowSchema(db); });
  })));
  schema.Get("/changes/preview",
             p.ToJSONResponse(g.APIWithAdminSession([&db = deps.db](http::Request&) {
               return runSchemaOperation([&] { return schema::ShowSchemaChanges(db); });
             })));
  schema.Post("/changes/apply",
              p.ToJSONResponse(g.APIWithAdminSession([&db = deps.db](http::Request& req) {
                auto event = domain::audit::RowOf(
                    RequestScope(req),
                    {.Action = "schema.applied",
                     .Target = {.Kind = "schema", .Id = "", .Name = db.Config().DbName}});
                return runSchemaOperation(
                    [&] { return schema::ApplySchemaChanges(db, std::move(event)); });
              })));
}

}  // namespace tessarine::service
