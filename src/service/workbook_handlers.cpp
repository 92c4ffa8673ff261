// Handlers of the workbook routes: create, update, the lists, recent workbooks, one
// workbook, deletion and the trash, its access list, content, lock and unlock, and the content
// history.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cctype>
#include <charconv>
#include <semaphore>

#include "core/log.hpp"
#include "domain/content.hpp"
#include "domain/history.hpp"
#include "domain/recent.hpp"
#include "domain/workbooks.hpp"
#include "http/content_coding.hpp"
#include "service/handler_support.hpp"
#include "service/live.hpp"
#include "service/routes.hpp"

namespace tessarine::service {

namespace {

namespace wb = domain::workbook;
using api::Result;
using detail::ListJSON;

// Bytes of a content save's body: documents run to tens of megabytes. Every other route
// takes the default (1 MiB).
constexpr size_t kContentBodyLimit = size_t{256} << 20;

// How much of an unsupported Content-Encoding a refusal shows.
constexpr size_t kShownCoding = 64;

Result createWorkbook(http::Request& req) {
  return Result::Value(wb::ToJSON(
      wb::CreateWorkbook(RequestScope(req), wb::WorkbookFromJSON(detail::DecodeObject(req.body)))));
}

Result updateWorkbook(http::Request& req) {
  return Result::Value(wb::ToJSON(
      wb::UpdateWorkbook(RequestScope(req), wb::WorkbookFromJSON(detail::DecodeObject(req.body)))));
}

Result getMyWorkbooks(http::Request& req, const core::SessionUser&) {
  // Written as text: the list runs to thousands of workbooks.
  return Result::Encoded(wb::EncodeWorkbookAcls(wb::GetMyWorkbooks(RequestScope(req))));
}

Result getTeamWorkbooks(http::Request& req, const core::SessionUser&) {
  return Result::Value(ListJSON(wb::GetTeamWorkbooks(RequestScope(req), req.Param("teamId"))));
}

Result recentWorkbooks(http::Request& req, const core::SessionUser&) {
  return Result::Value(
      ListJSON(domain::GetRecentData<wb::Workbook>(RequestScope(req), "workbook")));
}

Result getWorkbook(http::Request& req, const core::SessionUser&) {
  return Result::Value(wb::ToJSON(wb::GetWorkbook(RequestScope(req), req.Param("workbookId"))));
}

Result deleteWorkbook(http::Request& req, const core::SessionUser&) {
  wb::DeleteWorkbook(RequestScope(req), req.Param("workbookId"));
  return Result::Value(api::Json{{"success", true}});
}

Result duplicateWorkbook(http::Request& req) {
  return Result::Value(
      wb::ToJSON(wb::DuplicateWorkbook(RequestScope(req), req.Param("workbookId"))));
}

Result getWorkbookTrash(http::Request& req, const core::SessionUser&) {
  return Result::Value(ListJSON(wb::GetTrash(RequestScope(req))));
}

Result undeleteWorkbook(http::Request& req, const core::SessionUser&) {
  return Result::Value(
      wb::ToJSON(wb::UndeleteWorkbook(RequestScope(req), req.Param("workbookId"))));
}

Result getWorkbookAcls(http::Request& req, const core::SessionUser&) {
  return Result::Value(ListJSON(wb::GetAcls(RequestScope(req), req.Param("workbookId"))));
}

// Content reads under way at once: each holds its document twice while it is read and
// encoded (tens of MB for a large workbook), so a burst of readers waits its turn here
// instead of taking that many times the memory at once. A read takes milliseconds. Two:
// 50 readers of a 20 MB document peaked at 194 MB resident with two, 282 MB with four.
std::counting_semaphore<> contentReads(2);

Result getWorkbookContent(http::Request& req, const core::SessionUser&) {
  contentReads.acquire();
  struct Release {
    ~Release() { contentReads.release(); }
  } release;
  return Result::Encoded(
      wb::EncodeWorkbookParts(wb::GetContent(RequestScope(req), req.Param("workbookId"))));
}

// Undoes a compressed save's coding. Its decoded size counts against the route's limit as
// the undecoded size does; a refused body leaves nothing written, since this comes first.
void decodeContentBody(http::Request& req) {
  std::vector<std::string_view> codings = req.headers.GetAll("Content-Encoding");
  if (codings.empty()) return;
  // The refusal names what was sent, up to a line's length.
  auto refuse = [&] {
    std::string named = fmt::format("{}", fmt::join(codings, ", "));
    if (named.size() > kShownCoding) named = named.substr(0, kShownCoding) + "...";
    throw core::ApiError(core::Refusal::kUnsupportedCoding, named);
  };
  if (codings.size() > 1) refuse();
  // Only a caller who may edit this (existing) workbook gets its body inflated: the work and
  // memory of inflating are not spent on a refusal.
  wb::AssertEdit(RequestScope(req), req.Param("workbookId"));
  http::BodyDecodingLimits limits{.limit = kContentBodyLimit,
                                  .maxRatio = req.maxInflateRatio,
                                  .charge = req.chargeBody};
  switch (http::DecodeRequestBody(codings[0], req.body, limits)) {
    case http::BodyDecoding::kOk:
      return;
    case http::BodyDecoding::kUnsupported:
      refuse();
      return;
    case http::BodyDecoding::kCorrupt:
      throw core::ApiError(core::InvalidRequest("the gzip body is corrupt"));
    case http::BodyDecoding::kTooLarge:
      throw core::ApiError(core::Refusal::kBodyTooLarge);
    case http::BodyDecoding::kOverBudget:
      // No room for the decoded bytes in the server's budget.
      throw core::ApiError(core::Refusal::kServerBusy);
  }
}

// Whether the request asks for a reply without the document ("Prefer: return=minimal", RFC
// 7240, among its preferences, the value quoted or not): a save's reply otherwise echoes the
// whole document it was sent, and a designer that reads the document from the content route
// while it takes the lock needs only the lock's record.
bool omitsContent(const http::Request& req) {
  std::string_view prefer = req.headers.Get("Prefer");
  auto trim = [](std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
  };
  auto lower = [](std::string_view t) {
    std::string out(t);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  while (!prefer.empty()) {
    size_t comma = prefer.find(',');
    std::string_view item = prefer.substr(0, comma);
    prefer = comma == std::string_view::npos ? std::string_view() : prefer.substr(comma + 1);
    item = trim(item.substr(0, item.find(';')));  // parameters of a preference are not used
    size_t eq = item.find('=');
    if (eq == std::string_view::npos || lower(trim(item.substr(0, eq))) != "return") continue;
    std::string_view value = trim(item.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (lower(value) == "minimal") return true;
  }
  return false;
}

Result postWorkbookContent(http::Request& req, const core::SessionUser&) {
  decodeContentBody(req);
  wb::ContentRequest parsed = wb::ParseContentRequest(req.body);
  wb::Workbook record = std::move(parsed.Record);
  record.Id = std::string(req.Param("workbookId"));
  // The diagnostic line names the workbook and the document's size only: a document is the
  // person's data, which no log holds.
  log::AppLogger::Info(fmt::format("{} ({} bytes)", record.Id, parsed.Content.size()));
  record.Content = std::move(parsed.Content);
  wb::Workbook saved = wb::PostContent(RequestScope(req), std::move(record), parsed.BaseVersion);
  if (omitsContent(req)) saved.Content.reset();
  return Result::Encoded(wb::EncodeWorkbookParts(std::move(saved)));
}

// The path's "version": a content version (a whole number from 1).
uint64_t versionParam(const http::Request& req) {
  std::string_view text = req.Param("version");
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v == 0) {
    throw core::ApiError(core::InvalidInput("version"));
  }
  return v;
}

Result getWorkbookHistory(http::Request& req, const core::SessionUser&) {
  return Result::Value(ListJSON(wb::GetHistory(RequestScope(req), req.Param("workbookId"))));
}

Result getWorkbookHistoryVersion(http::Request& req, const core::SessionUser&) {
  return Result::Encoded(wb::EncodeWorkbookParts(
      wb::GetHistoryVersion(RequestScope(req), req.Param("workbookId"), versionParam(req))));
}

Result restoreWorkbookVersion(http::Request& req, const core::SessionUser&) {
  return Result::Value(wb::ToJSON(
      wb::RestoreVersion(RequestScope(req), req.Param("workbookId"), versionParam(req))));
}

Result labelWorkbookVersion(http::Request& req, const core::SessionUser&) {
  const nlohmann::json body = detail::DecodeObject(req.body);
  auto label = body.find("label");
  if (label == body.end() || !(label->is_string() || label->is_null())) {
    throw core::ApiError(core::InvalidInput("label"));
  }
  const std::string text = label->is_string() ? label->get<std::string>() : std::string();
  return Result::Value(wb::ToJSON(
      wb::LabelVersion(RequestScope(req), req.Param("workbookId"), versionParam(req), text)));
}

Result lockWorkbook(http::Request& req, const core::SessionUser&) {
  wb::Workbook locked = wb::LockWorkbook(RequestScope(req), req.Param("workbookId"));
  if (omitsContent(req)) locked.Content.reset();
  return Result::Encoded(wb::EncodeWorkbookParts(std::move(locked)));
}

Result unlockWorkbook(http::Request& req, const core::SessionUser&) {
  return Result::Value(wb::ToJSON(
      wb::UnlockWorkbook(RequestScope(req), req.Param("workbookId"), wb::UnlockMode::kOwn)));
}

Result forceUnlockWorkbook(http::Request& req, const core::SessionUser&) {
  return Result::Value(wb::ToJSON(
      wb::UnlockWorkbook(RequestScope(req), req.Param("workbookId"), wb::UnlockMode::kForce)));
}

}  // namespace

void SetupWorkbookHandlers(http::Router& group, const Deps& deps) {
  const auto& p = deps.pipeline;
  const auto& g = deps.guards;
  group.Post("/create", p.ToJSONResponse(g.APIWithRoleSession(createWorkbook, "editor")));
  group.Post("/update", p.ToJSONResponse(g.APIWithRoleSession(updateWorkbook, "editor")));
  group.Get("/list/my", p.ToJSONResponse(g.APIWithSession(getMyWorkbooks)));
  group.Get("/list/team/{teamId}", p.ToJSONResponse(g.APIWithSession(getTeamWorkbooks)));
  group.Get("/recent", p.ToJSONResponse(g.APIWithSession(recentWorkbooks)));
  group.Get("/trash", p.ToJSONResponse(g.APIWithSession(getWorkbookTrash)));
  group.Route("/{workbookId}", [&](http::Router& one) {
    one.Get("/", p.ToJSONResponse(g.APIWithSession(getWorkbook)));
    one.Delete("/", p.ToJSONResponse(g.APIWithSession(deleteWorkbook)));
    one.Post("/undelete", p.ToJSONResponse(g.APIWithSession(undeleteWorkbook)));
    one.Post("/duplicate", p.ToJSONResponse(g.APIWithRoleSession(duplicateWorkbook, "editor")));
    one.Get("/content", p.ToJSONResponse(g.APIWithSession(getWorkbookContent)));
    one.Post(
        "/content",
        p.ToJSONResponse(g.APIWithSession(postWorkbookContent)).WithBodyLimit(kContentBodyLimit));
    one.Get("/acl/list", p.ToJSONResponse(g.APIWithSession(getWorkbookAcls)));
    one.Get("/lock", p.ToJSONResponse(g.APIWithSession(lockWorkbook)));
    one.Post("/unlock", p.ToJSONResponse(g.APIWithSession(unlockWorkbook)));
    one.Post("/force-unlock", p.ToJSONResponse(g.APIWithSession(forceUnlockWorkbook)));
    if (deps.live != nullptr) one.Get("/events", deps.live->Endpoint());
    one.Get("/history", p.ToJSONResponse(g.APIWithSession(getWorkbookHistory)));
    one.Get("/history/{version}", p.ToJSONResponse(g.APIWithSession(getWorkbookHistoryVersion)));
    one.Post("/history/{version}/restore",
             p.ToJSONResponse(g.APIWithSession(restoreWorkbookVersion)));
    one.Post("/history/{version}/label", p.ToJSONResponse(g.APIWithSession(labelWorkbookVersion)));
  });
}

}  // namespace tessarine::service
