// No lost work, over HTTP: a save from someone who lost the edit lock is refused, a save based
// on an older content version meets a conflict, every save keeps the replaced document in
// the workbook's history (listed, read, restored, pruned, removed with the workbook).
//
// Case groups: HistoryTest* (run on SQLite and on MariaDB), HistorySchemaTest* (SQLite).
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "db/time.hpp"
#include "domain/workbooks.hpp"
#include "service/workspace_fixture.hpp"
#include "support/engines.hpp"
#include "support/workbooks.hpp"

namespace tessarine::testing {
namespace {

// The suite is registered for both engines, but its one test skips itself on an engine other than
// SQLite.
TESSARINE_SUITE_ON_BOTH_ENGINES(HistorySchemaTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(HistoryTest);

const std::string kWb = "/view/api/workbook";

// Returns the raw response so that callers can check refusals as well as successes. `base` is a
// JSON value, not an int, so that a test can send a string or a fraction; std::nullopt leaves
// baseVersion out of the body, while JsonValue(nullptr) sends an explicit null.
HttpResponse save(Actor& a, const std::string& wb, const JsonValue& content,
                  std::optional<JsonValue> base = std::nullopt) {
  JsonValue body = {{"workbookId", wb}, {"content", content}};
  if (base) body["baseVersion"] = *base;
  return a.Post(kWb + "/" + wb + "/content", body);
}

// The stored content row: version and document.
std::vector<std::string> contentRow(Workspace& ws, const std::string& wb) {
  // Read from the table, past the API, so a test sees what was really written. Both columns come
  // back as text, hence comparisons with "2" and with the exact JSON text.
  auto rows = ws.Rows("SELECT version, content FROM workbook_content WHERE workbook_id = ?", {wb});
  // An absent row gives an empty vector, so callers that index [0] need the workbook's content row
  // to exist.
  return rows.empty() ? std::vector<std::string>{} : rows[0];
}

// Counts rows in the table itself, which also works once the workbook is deleted and the history
// route answers workbook_not_found.
int64_t historyCount(Workspace& ws, const std::string& wb) {
  return ws.Count("SELECT count(*) FROM workbook_history WHERE workbook_id = ?", {wb});
}

// The versions of the history list, newest first.
std::vector<int> listedVersions(Actor& a, const std::string& wb) {
  std::vector<int> out;
  for (const auto& e : Data(a.Get(kWb + "/" + wb + "/history"))) out.push_back(e["version"]);
  return out;
}

// ---- the edit lock ----

// The story of a lost lock: an editor works under the lock, a workbook admin forces it open,
// takes it and saves; the editor's save that follows is refused, names the admin and leaves
// the admin's content as it was.
TEST(HistoryTest, SaveOfSomeoneWhoLostTheLockIsRefused) {
  Workspace ws;
  Actor admin = ws.NewUser("Alice Admin", "editor");
  Actor editor = ws.NewUser("Eddie Editor", "editor");
  std::string wb = CreateWorkbookId(admin, "Story");
  Grant(admin, wb, editor, "editor");

  auto opened = Data(editor.Get(kWb + "/" + wb + "/lock"));
  EXPECT_EQ(opened["contentVersion"], 1);
  Data(admin.Post(kWb + "/" + wb + "/force-unlock", JsonValue::object()));
  Data(admin.Get(kWb + "/" + wb + "/lock"));
  auto adminSave = Data(save(admin, wb, {{"by", "admin"}}, 1));
  EXPECT_EQ(adminSave["contentVersion"], 2);

  auto refused = save(editor, wb, {{"by", "editor"}}, 1);
  EXPECT_EQ(Code(refused), "wb_locked_by_another");
  EXPECT_EQ(MessageText(refused), "This workbook is locked by Alice Admin");
  EXPECT_EQ(contentRow(ws, wb), (std::vector<std::string>{"2", R"({"by":"admin"})"}));
  EXPECT_EQ(historyCount(ws, wb), 1) << "only the admin's save kept a version";
  // Without a base version too: the lock alone refuses it.
  EXPECT_EQ(Code(save(editor, wb, {{"by", "editor"}})), "wb_locked_by_another");
  EXPECT_EQ(contentRow(ws, wb)[0], "2");
}

// Saves by lock state: free and held by the caller behave as before; held by another
// refuses, whoever the caller is.
TEST(HistoryTest, SaveByLockState) {
  Workspace ws;
  Actor admin = ws.NewUser("adm", "editor");
  Actor editor = ws.NewUser("edi", "editor");
  enum class Held { kFree, kByCaller, kByOther };
  struct Case {
    const char* what;
    Held held;
    Actor* caller;
    const char* code;  // "" = saved
  } cases[] = {
      {"free, editor saves", Held::kFree, &editor, ""},
      {"held by the editor, editor saves", Held::kByCaller, &editor, ""},
      {"held by the admin, editor saves", Held::kByOther, &editor, "wb_locked_by_another"},
      {"held by the editor, admin saves", Held::kByOther, &admin, "wb_locked_by_another"},
  };
  int n = 0;
  for (const auto& k : cases) {
    std::string wb = CreateWorkbookId(admin, "wb" + std::to_string(n++));
    Grant(admin, wb, editor, "editor");
    Actor* other = k.caller == &admin ? &editor : &admin;
    if (k.held == Held::kByCaller) Data(k.caller->Get(kWb + "/" + wb + "/lock"));
    if (k.held == Held::kByOther) Data(other->Get(kWb + "/" + wb + "/lock"));
    auto r = save(*k.caller, wb, {{"n", n}});
    if (std::string(k.code).empty()) {
      EXPECT_EQ(Data(r)["contentVersion"], 2) << k.what;
      EXPECT_EQ(contentRow(ws, wb)[0], "2") << k.what;
    } else {
      EXPECT_EQ(Code(r), k.code) << k.what;
      EXPECT_EQ(MessageText(r), "This workbook is locked by " + other->user.Name) << k.what;
      EXPECT_EQ(contentRow(ws, wb), (std::vector<std::string>{"1", "{}"})) << k.what;
      EXPECT_EQ(historyCount(ws, wb), 0) << k.what;
    }
  }
}

// ---- the version check ----

TEST(HistoryTest, ContentVersionAndBaseVersion) {
  Workspace ws;
  Actor e = ws.NewUser("Eve", "editor");
  Actor f = ws.NewUser("Fay", "editor");
  std::string wb = CreateWorkbookId(e, "Doc");
  Grant(e, wb, f, "editor");
  EXPECT_EQ(Data(e.Get(kWb + "/" + wb + "/content"))["contentVersion"], 1);
  EXPECT_EQ(Data(save(f, wb, {{"by", "fay"}}, 1))["contentVersion"], 2);
  EXPECT_EQ(Data(e.Get(kWb + "/" + wb + "/lock"))["contentVersion"], 2);

  struct Case {
    const char* what;
    std::optional<JsonValue> base;
    const char* code;  // "" = saved
  } cases[] = {
      {"older", JsonValue(1), "wb_content_conflict"},
      {"newer", JsonValue(9), "wb_content_conflict"},
      {"not a number", JsonValue("2"), "invalid_input"},
      {"negative", JsonValue(-2), "invalid_input"},
      {"fraction", JsonValue(2.5), "invalid_input"},
      {"current", JsonValue(2), ""},
      {"null: not given", JsonValue(nullptr), ""},
      {"absent", std::nullopt, ""},
  };
  int expected = 2;
  for (const auto& k : cases) {
    auto before = contentRow(ws, wb);
    auto r = save(e, wb, {{"case", k.what}}, k.base);
    if (std::string(k.code).empty()) {
      EXPECT_EQ(Data(r)["contentVersion"], ++expected) << k.what;
      continue;
    }
    EXPECT_EQ(Code(r), k.code) << k.what;
    if (std::string(k.code) == "wb_content_conflict") {
      EXPECT_TRUE(MessageText(r).starts_with(
          "This workbook was changed since you opened it: Fay saved it at "))
          << MessageText(r);
      EXPECT_TRUE(MessageText(r).ends_with(" UTC")) << MessageText(r);
    } else {
      EXPECT_EQ(MessageText(r), "Invalid input (baseVersion)") << k.what;
    }
    EXPECT_EQ(contentRow(ws, wb), before) << k.what << ": nothing written";
  }
  EXPECT_EQ(historyCount(ws, wb), 4) << "the four saves each kept the document they replaced";
}

// Two saves on the same base at once: one is written, the other meets the conflict.
TEST(HistoryTest, RacingSavesOnOneBaseOneWins) {
  Workspace ws;
  Actor a = ws.NewUser("ann", "editor");
  Actor b = ws.NewUser("bob", "editor");
  std::string wb = CreateWorkbookId(a, "Race");
  Grant(a, wb, b, "editor");
  for (int round = 1; round <= 6; ++round) {
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    auto run = [&](Actor& who) {
      start.wait();
      return save(who, wb, {{"by", who.user.Name}, {"round", round}}, round);
    };
    auto fa = std::async(std::launch::async, run, std::ref(a));
    auto fb = std::async(std::launch::async, run, std::ref(b));
    go.set_value();
    HttpResponse ra = fa.get(), rb = fb.get();
    ASSERT_EQ((ra.status == 200) + (rb.status == 200), 1) << ra.body << " | " << rb.body;
    EXPECT_EQ(Code(ra.status == 200 ? rb : ra), "wb_content_conflict");
    EXPECT_EQ(contentRow(ws, wb)[0], std::to_string(round + 1));
  }
  EXPECT_EQ(historyCount(ws, wb), 6);
}

// ---- the history ----

TEST(HistoryTest, ListReadAndRestore) {
  Workspace ws;
  Actor e = ws.NewUser("Eve", "editor");
  Actor f = ws.NewUser("Fay", "editor");
  std::string wb = CreateWorkbookId(e, "Doc");
  Grant(e, wb, f, "editor");
  const JsonValue a = {{"doc", "A"}}, b = {{"doc", "B"}, {"pad", std::string(3000, 'b')}};
  const JsonValue c = {{"doc", "C"}};
  Data(save(e, wb, a));
  Data(save(f, wb, b));
  auto savedB = db::ParseDbTime(
      ws.Text("SELECT updated_date FROM workbook_content WHERE workbook_id = ?", {wb}));
  ASSERT_TRUE(savedB.has_value());
  Data(save(e, wb, c));

  auto list = Data(e.Get(kWb + "/" + wb + "/history"));
  ASSERT_EQ(list.size(), 3u) << list.dump();
  // Newest first: each version is the document a save replaced, with who saved it.
  struct Want {
    int version;
    const Actor* by;
    JsonValue doc;
  } want[] = {{3, &f, b}, {2, &e, a}, {1, &e, JsonValue::object()}};
  for (size_t i = 0; i < 3; ++i) {
    const auto& entry = list[i];
    EXPECT_EQ(entry["version"], want[i].version);
    EXPECT_EQ(entry["savedBy"], (JsonValue{{"id", want[i].by->id()}, {"name", want[i].by->user.Name}}));
    EXPECT_EQ(entry["bytes"], want[i].doc.dump().size());
    EXPECT_TRUE(entry["savedAt"].get<std::string>().ends_with("Z")) << entry.dump();
    auto read = Data(f.Get(kWb + "/" + wb + "/history/" + std::to_string(want[i].version)));
    EXPECT_EQ(read["content"], want[i].doc) << want[i].version;
    EXPECT_EQ(read["contentVersion"], want[i].version);
    EXPECT_EQ(read["id"], wb);
    EXPECT_EQ(read["name"], "Doc");
  }
  EXPECT_EQ(db::ParseJSONTime(list[0]["savedAt"].get<std::string>()), savedB)
      << "when the replaced document was saved";

  // Restoring version 2 is a new save: the content becomes A, and C joins the history.
  auto restored = Data(f.Post(kWb + "/" + wb + "/history/2/restore", JsonValue::object()));
  EXPECT_EQ(restored["contentVersion"], 5);
  EXPECT_FALSE(restored.contains("content"));
  EXPECT_EQ(Data(e.Get(kWb + "/" + wb + "/content"))["content"], a);
  auto row = ws.Rows("SELECT version, updated_by_id FROM workbook_content WHERE workbook_id = ?",
                     {wb})[0];
  EXPECT_EQ(row, (std::vector<std::string>{"5", f.id()}));
  EXPECT_EQ(listedVersions(e, wb), (std::vector<int>{4, 3, 2, 1}));
  EXPECT_EQ(Data(e.Get(kWb + "/" + wb + "/history/4"))["content"], c);
  // Restoring what is current already writes a save but keeps nothing new.
  Data(e.Post(kWb + "/" + wb + "/history/2/restore", JsonValue::object()));
  EXPECT_EQ(listedVersions(e, wb), (std::vector<int>{4, 3, 2, 1}));
  EXPECT_EQ(contentRow(ws, wb)[0], "6");
}

TEST(HistoryTest, IdenticalSaveKeepsNothing) {
  Workspace ws;
  Actor e = ws.NewUser("Eve", "editor");
  std::string wb = CreateWorkbookId(e, "Doc");
  Data(save(e, wb, {{"x", 1}}));
  Data(save(e, wb, {{"x", 1}}));
  Data(save(e, wb, {{"x", 1}}));
  EXPECT_EQ(listedVersions(e, wb), (std::vector<int>{1}));
  EXPECT_EQ(contentRow(ws, wb)[0], "4") << "each save still counts";
  // A document that differs only in its spacing is another document.
  auto r = e.client->Request(
      "POST", kWb + "/" + wb + "/content", R"({"content":{"x": 1}})",
      {{"Content-Type", "application/json"}, {"X-CSRF-TOKEN", e.client->Cookies()["csrf_token"]}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(listedVersions(e, wb), (std::vector<int>{4, 1}));
  EXPECT_EQ(Data(e.Get(kWb + "/" + wb + "/history/4"))["content"], (JsonValue{{"x", 1}}))
      << "the version kept for the identical saves holds their document";
}

// The default keeps 50 versions; every one of them reads back as saved, across the whole
// and delta forms they are stored in.
TEST(HistoryTest, DefaultRetentionKeepsFiftyAndEachReadsBack) {
  Workspace ws;
  Actor e = ws.NewUser("Eve", "editor");
  std::string wb = CreateWorkbookId(e, "Many");
  std::string other = CreateWorkbookId(e, "Other");
  Data(save(e, other, {{"kept", true}}));
  // Documents of some size with a small change each time, and now and then a larger one.
  auto document = [](int i) {
    JsonValue rows = JsonValue::array();
    for (int r = 0; r < 200; ++r) rows.push_back({{"r", r}, {"label", "row " + std::to_string(r)}});
    rows[i % 200]["label"] = "changed in save " + std::to_string(i);
    if (i % 7 == 0) rows.push_back({{"extra", std::string(i * 10, 'x')}});
    return JsonValue{{"save", i}, {"rows", rows}};
  };
  for (int i = 1; i <= 55; ++i) Data(save(e, wb, document(i)));
  std::vector<int> versions = listedVersions(e, wb);
  ASSERT_EQ(versions.size(), 50u);
  EXPECT_EQ(versions.front(), 55);
  EXPECT_EQ(versions.back(), 6);
  // Version v holds the document saved as the (v-1)-th save.
  for (int v : versions) {
    auto read = Data(e.Get(kWb + "/" + wb + "/history/" + std::to_string(v)));
    ASSERT_EQ(read["content"], document(v - 1)) << "version " << v;
  }
  EXPECT_EQ(Code(e.Get(kWb + "/" + wb + "/history/5")), "wb_version_not_found");
  EXPECT_EQ(listedVersions(e, other), (std::vector<int>{1}));
}

// Rebuilding a version reads its row and those of the newer ones up to the first stored
// whole (or the current document): never more than 16 rows, whatever the saves, labels and
// pruning did before.
TEST(HistoryTest, EveryVersionRebuildsFromAtMostSixteenRows) {
  TestServiceOptions options;
  options.env["TESSARINE_HISTORY_VERSIONS"] = "40";
  Workspace ws(options);
  Actor e = ws.NewUser("Eve", "editor");
  std::string wb = CreateWorkbookId(e, "Chains");
  auto document = [](int i) { return JsonValue{{"save", i}, {"text", std::string(300, 'a' + i % 26)}}; };
  auto longestRebuild = [&] {
    size_t longest = 0, run = 0;
    // Newest first: a run of deltas grows until a whole row ends it.
    for (const auto& row : ws.Rows("SELECT version, encoding FROM workbook_history "
                                   "WHERE workbook_id = ? ORDER BY version DESC",
                                   {wb})) {
      run = row[1] == "zstd" ? 1 : run + 1;
      longest = std::max(longest, run);
    }
    return longest;
  };
  int i = 1;
  for (; i <= 60; ++i) Data(save(e, wb, document(i)));
  EXPECT_EQ(historyCount(ws, wb), 40);
  EXPECT_LE(longestRebuild(), 16u);
  // A label in the middle stores that version whole; the saves after it keep the bound.
  std::vector<int> versions = listedVersions(e, wb);
  Data(e.Post(kWb + "/" + wb + "/history/" + std::to_string(versions[7]) + "/label",
              {{"label", "kept"}}));
  for (; i <= 100; ++i) {
    Data(save(e, wb, document(i)));
    ASSERT_LE(longestRebuild(), 16u) << "after save " << i;
  }
  // The labelled version is kept beside the 40 newest, and every version reads back.
  EXPECT_EQ(historyCount(ws, wb), 41);
  for (int v : listedVersions(e, wb)) {
    ASSERT_EQ(Data(e.Get(kWb + "/" + wb + "/history/" + std::to_string(v)))["content"],
              document(v - 1))
        << "version " << v;
  }
}

TEST(HistoryTest, RetentionIsASetting) {
  TestServiceOptions options;
  options.env["TESSARINE_HISTORY_VERSIONS"] = "3";
  Workspace ws(options);
  Actor e = ws.NewUser("Eve", "editor");
  std::string wb = CreateWorkbookId(e, "Few");
  for (int i = 1; i <= 6; ++i) Data(save(e, wb, {{"save", i}}));
  EXPECT_EQ(listedVersions(e, wb), (std::vector<int>{6, 5, 4}));
  for (int v : {6, 5, 4}) {
    EXPECT_EQ(Data(e.Get(kWb + "/" + wb + "/history/" + std::to_string(v)))["content"],
              (JsonValue{{"save", v - 1}}));
  }
  EXPECT_EQ(historyCount(ws, wb), 3);
}

TEST(HistoryTest, RetentionZeroKeepsNone) {
  TestServiceOptions options;
  options.env["TESSARINE_HISTORY_VERSIONS"] = "0";
  Workspace ws(options);
  Actor e = ws.NewUser("Eve", "editor");
  std::string wb = CreateWorkbookId(e, "None");
  Data(save(e, wb, {{"save", 1}}));
  Data(save(e, wb, {{"save", 2}}, 2));
  EXPECT_EQ(Code(save(e, wb, {{"save", 3}}, 2)), "wb_content_conflict");
  EXPECT_EQ(historyCount(ws, wb), 0);
  EXPECT_EQ(Data(e.Get(kWb + "/" + wb + "/history")), JsonValue::array());
}

// Old versions of a large document that changes a little take a small part of its size, and
// each reads back as saved; so do those of documents rewritten throughout.
TEST(HistoryTest, VersionsAreStoredSmall) {
  Workspace ws;
  Actor e = ws.NewUser("Eve", "editor");
  std::string wb = CreateWorkbookId(e, "Large");
  JsonValue rows = JsonValue::array();
  for (int r = 0; r < 30000; ++r) {
    rows.push_back({{"r", r}, {"label", "row " + std::to_string(r)}, {"v", {1.5, -2, true}}});
  }
  size_t docBytes = 0;
  std::vector<JsonValue> saved;
  for (int i = 0; i < 8; ++i) {
    rows[i * 997]["label"] = "edited " + std::to_string(i);
    saved.push_back({{"rows", rows}});
    docBytes = saved.back().dump().size();
    Data(save(e, wb, saved.back()));
  }
  int64_t stored = ws.Count("SELECT SUM(LENGTH(data)) FROM workbook_history WHERE workbook_id = ?",
                            {wb});
  EXPECT_GT(docBytes, 1200000u);
  EXPECT_LT(stored, static_cast<int64_t>(docBytes / 10)) << "eight versions of " << docBytes;
  // Every label rewritten in each save: nothing long is shared with the document before.
  for (int i = 0; i < 3; ++i) {
    for (auto& row : rows) row["label"] = "pass " + std::to_string(i) + " " + row["label"].get<std::string>();
    saved.push_back({{"rows", rows}});
    Data(save(e, wb, saved.back()));
  }
  for (int v = 2; v <= 11; ++v) {
    EXPECT_EQ(Data(e.Get(kWb + "/" + wb + "/history/" + std::to_string(v)))["content"],
              saved[v - 2])
        << "version " << v;
  }
}

TEST(HistoryTest, DeletedWorkbookKeepsItsHistoryUntilThePurge) {
  Workspace ws;
  Actor e = ws.NewUser("Eve", "editor");
  std::string gone = CreateWorkbookId(e, "Gone");
  std::string kept = CreateWorkbookId(e, "Kept");
  for (int i = 0; i < 3; ++i) {
    Data(save(e, gone, {{"i", i}}));
    Data(save(e, kept, {{"i", i}}));
  }
  Data(e.Delete(kWb + "/" + gone));
  // In the trash: kept for a restore, but not reachable.
  EXPECT_EQ(historyCount(ws, gone), 3);
  EXPECT_EQ(Code(e.Get(kWb + "/" + gone + "/history")), "workbook_not_found");
  EXPECT_EQ(domain::workbook::PurgeTrash(domain::Scope::For(ws.db(), nullptr),
                                         db::Now() + std::chrono::seconds(1)),
            1u);
  EXPECT_EQ(historyCount(ws, gone), 0);
  EXPECT_EQ(historyCount(ws, kept), 3);
}

// A labelled version stays through any number of saves (it is kept whole, so the pruning of
// the versions around it leaves it readable); labels are checked and can be taken off.
TEST(HistoryTest, LabelledVersionsAreNeverPruned) {
  Workspace ws(TestServiceOptions{.env = {{"TESSARINE_HISTORY_VERSIONS", "3"}}});
  Actor e = ws.NewUser("Eve", "editor");
  Actor v = ws.NewUser("Vic", "editor");
  std::string wb = CreateWorkbookId(e, "Labelled");
  Grant(e, wb, v, "viewer");
  // Documents alike but for one member: the history stores them as deltas.
  auto doc = [](int i) { return JsonValue{{"rows", std::string(2000, 'x')}, {"i", i}}; };
  for (int i = 1; i <= 4; ++i) Data(save(e, wb, doc(i)));
  // Version 3 holds doc(2).
  const std::string path = kWb + "/" + wb + "/history/3/label";
  auto labelled = Data(e.Post(path, {{"label", "  Board meeting  "}}));
  EXPECT_EQ(labelled["version"], 3);
  EXPECT_EQ(labelled["label"], "Board meeting");
  EXPECT_EQ(labelled["savedBy"]["name"], "Eve");

  struct Refusal {
    const char* what;
    Actor* who;
    std::string path;
    JsonValue body;
    std::string code;
  } refusals[] = {
      {"too long", &e, path, {{"label", std::string(101, 'a')}}, "invalid_input"},
      {"control character", &e, path, {{"label", "a\tb"}}, "invalid_input"},
      {"not a text", &e, path, {{"label", 7}}, "invalid_input"},
      {"no label member", &e, path, JsonValue::object(), "invalid_input"},
      {"a viewer", &v, path, {{"label", "mine"}}, "workbook_not_editor"},
      {"no such version",
       &e,
       kWb + "/" + wb + "/history/99/label",
       {{"label", "x"}},
       "wb_version_not_found"},
      {"no such workbook",
       &e,
       kWb + "/0123456789abcdef0123456789abcdef/history/3/label",
       {{"label", "x"}},
       "workbook_not_found"},
  };
  for (auto& r : refusals) EXPECT_EQ(Code(r.who->Post(r.path, r.body)), r.code) << r.what;
  EXPECT_EQ(Data(e.Post(path, {{"label", std::string(100, 'a')}}))["label"], std::string(100, 'a'));
  Data(e.Post(path, {{"label", "Board meeting"}}));

  for (int i = 5; i <= 12; ++i) Data(save(e, wb, doc(i)));
  // The three newest and the labelled one.
  EXPECT_EQ(listedVersions(e, wb), (std::vector<int>{12, 11, 10, 3}));
  auto list = Data(e.Get(kWb + "/" + wb + "/history"));
  EXPECT_EQ(list[3]["label"], "Board meeting");
  EXPECT_FALSE(list[0].contains("label"));
  EXPECT_EQ(Data(v.Get(kWb + "/" + wb + "/history/3"))["content"], doc(2));
  EXPECT_EQ(Data(v.Get(kWb + "/" + wb + "/history/10"))["content"], doc(9));

  // Without its label it goes with the next save's pruning.
  auto cleared = Data(e.Post(path, {{"label", ""}}));
  EXPECT_FALSE(cleared.contains("label"));
  Data(save(e, wb, doc(13)));
  EXPECT_EQ(listedVersions(e, wb), (std::vector<int>{13, 12, 11}));
}

// Unknown workbooks and versions are not found (not refused for want of a role); roles decide
// the rest.
TEST(HistoryTest, NotFoundAndRoles) {
  Workspace ws;
  Actor owner = ws.NewUser("own", "editor");
  Actor editor = ws.NewUser("edi", "editor");
  Actor viewer = ws.NewUser("vic", "editor");
  Actor sysViewer = ws.NewUser("syv", "viewer");  // workbook editor, system viewer
  Actor stranger = ws.NewUser("str", "editor");
  std::string wb = CreateWorkbookId(owner, "Doc");
  Grant(owner, wb, editor, "editor");
  Grant(owner, wb, viewer, "viewer");
  Grant(owner, wb, sysViewer, "editor");
  Data(save(owner, wb, {{"v", 2}}));
  const std::string unknown = std::string(32, 'a');
  const std::string list = "/history", read = "/history/1", restore = "/history/1/restore";

  struct Case {
    Actor* who;
    std::string wb;
    std::string path;
    const char* code;  // "" = allowed
  } cases[] = {
      {&owner, unknown, list, "workbook_not_found"},
      {&owner, unknown, read, "workbook_not_found"},
      {&owner, unknown, restore, "workbook_not_found"},
      {&stranger, unknown, read, "workbook_not_found"},
      {&owner, wb, "/history/99", "wb_version_not_found"},
      {&owner, wb, "/history/99/restore", "wb_version_not_found"},
      {&owner, wb, "/history/abc", "invalid_input"},
      {&owner, wb, "/history/0", "invalid_input"},
      {&owner, wb, "/history/-1/restore", "invalid_input"},
      {&stranger, wb, list, "workbook_not_viewer"},
      {&stranger, wb, read, "workbook_not_viewer"},
      {&stranger, wb, restore, "workbook_not_editor"},
      {&viewer, wb, list, ""},
      {&viewer, wb, read, ""},
      {&viewer, wb, restore, "workbook_not_editor"},
      {&sysViewer, wb, read, ""},
      {&sysViewer, wb, restore, "workbook_sys_permission_error"},
      {&editor, wb, list, ""},
  };
  for (const auto& k : cases) {
    const std::string path = kWb + "/" + k.wb + k.path;
    auto r = k.path.ends_with("/restore") ? k.who->Post(path, JsonValue::object())
                                          : k.who->Get(path);
    if (std::string(k.code).empty()) {
      EXPECT_EQ(r.status, 200) << k.who->user.Name << " " << k.path << ": " << r.body;
    } else {
      EXPECT_EQ(Code(r), k.code) << k.who->user.Name << " " << k.path;
    }
  }
  EXPECT_EQ(contentRow(ws, wb)[0], "2") << "no refused restore wrote";

  // A restore is refused like a save while another user holds the lock.
  Data(owner.Get(kWb + "/" + wb + "/lock"));
  auto refused = editor.Post(kWb + "/" + wb + restore, JsonValue::object());
  EXPECT_EQ(Code(refused), "wb_locked_by_another");
  EXPECT_EQ(MessageText(refused), "This workbook is locked by own");
  EXPECT_EQ(contentRow(ws, wb), (std::vector<std::string>{"2", R"({"v":2})"}));
  EXPECT_EQ(historyCount(ws, wb), 1);
  EXPECT_EQ(Data(owner.Post(kWb + "/" + wb + restore, JsonValue::object()))["contentVersion"], 3)
      << "the holder restores";
}

// ---- the schema ----

// A database made before the history existed gets its table at the next start.
TEST(HistorySchemaTest, ExistingDatabaseGetsTheTableAtStart) {
  if (EngineUnderTest() != TestEngine::kSqlite) GTEST_SKIP() << "SQLite file reused";
  std::filesystem::path dir = MakeTempDir("history-schema");
  std::string wb;
  {
    TestServiceOptions o;
    o.dir = dir;
    Workspace ws(o);
    Actor e = ws.NewUser("Eve", "editor");
    wb = CreateWorkbookId(e, "Old");
    Data(save(e, wb, {{"before", true}}));
    ws.db().Root().Exec("DROP TABLE workbook_history");
  }
  {
    TestServiceOptions o;
    o.dir = dir;
    Workspace ws(o);
    EXPECT_EQ(ws.Count("SELECT count(*) FROM sqlite_master WHERE name = 'workbook_history'"), 1);
    Actor e = ws.NewUser("Fay", "editor");
    ws.db().Root().Exec("UPDATE workbook_access SET user_id = ?", {e.id()});
    Data(save(e, wb, {{"after", true}}));
    EXPECT_EQ(listedVersions(e, wb), (std::vector<int>{2}));
    EXPECT_EQ(Data(e.Get(kWb + "/" + wb + "/history/2"))["content"], (JsonValue{{"before", true}}));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessarine::testing
