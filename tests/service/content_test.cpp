// Workbook content and the edit lock over HTTP: verbatim round trips (large documents,
// unicode, characters escaped in replies), saves that leave the workbook row alone, refused
// bodies, every row of the lock state table, racing lockers, and the pre-encoded envelope.
//
// Case groups: ContentEnvelopeTest*, ContentTest*, CompressedSaveTest*, LockStateTest*,
// LockRaceTest*.
#include <gtest/gtest.h>
#include <zlib.h>

#include <future>
#include <thread>

#include "api/pipeline.hpp"
#include "db/test_support.hpp"
#include "http/content_coding.hpp"
#include "service/workspace_fixture.hpp"
#include "support/engines.hpp"
#include "support/workbooks.hpp"

namespace tessarine::testing {
namespace {

TESSARINE_SUITE_ON_BOTH_ENGINES(CompressedSaveTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(ContentTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(ContentEnvelopeTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(LockStateTest);
TESSARINE_SUITE_ON_BOTH_ENGINES(LockRaceTest);

const std::string kWb = "/view/api/workbook";

// Posts `body` (raw JSON text) as a content save.
HttpResponse saveRaw(Actor& a, const std::string& wb, const std::string& body) {
  return a.client->Request(
      "POST", kWb + "/" + wb + "/content", body,
      {{"Content-Type", "application/json"}, {"X-CSRF-TOKEN", a.client->Cookies()["csrf_token"]}});
}

// The text of the reply's data.content member exactly as written (the reply must hold the
// document as its last member).
std::string rawContent(const std::string& body) {
  const std::string key = R"("content":)";
  size_t at = body.find(key);
  size_t end = body.rfind(R"(},"_debug")");
  if (at == std::string::npos || end == std::string::npos || end < at) return "<none>";
  return body.substr(at + key.size(), end - at - key.size());
}

TEST(ContentEnvelopeTest, EncodedValueIsSplicedAndEscaped) {
  TestServiceOptions o;
  o.routes = [](app::Service& svc) {
    const api::Pipeline& p = *svc.runtime().pipeline;
    svc.router().Get("/t/encoded", p.ToJSONResponse([](http::Request&) {
      return api::Result::Encoded(R"({"b" : [1, 2.50], "a":"<x>&"})");
    }));
  };
  TestService svc(o);
  auto r = svc.Client().Get("/t/encoded");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"data":{"b" : [1, 2.50], "a":"\u003cx\u003e\u0026"},"_debug":{"ht":1}})"
                    "\n");
  EXPECT_NE(r.SetCookie("csrf_token"), "");
}

TEST(ContentTest, VerbatimRoundTripWithUnicodeAndEscapedCharacters) {
  Workspace ws;
  Actor e = ws.NewUser("eve", "editor");
  std::string wb = CreateWorkbookId(e, "Doc");
  const std::string doc =
      "{\"b\" : [1, 2.50, 1e3, true, null],\n \"a\":\"<script>&amp; é€😀 \\u00e9\\n\", "
      "\"z\": {\"nested\": [{}, []]}}";
  auto saved =
      saveRaw(e, wb, R"({"id":"someone-else","workbookId":"x","version":7,"content":)" + doc + "}");
  auto echo = Data(saved);
  EXPECT_EQ(echo["id"], wb) << "the path names the workbook";
  EXPECT_EQ(echo["version"], 7) << "the request's record comes back";
  EXPECT_EQ(echo["content"], JsonValue::parse(doc));
  EXPECT_EQ(ws.Text("SELECT content FROM workbook_content"), doc) << "stored as received";

  auto got = e.Get(kWb + "/" + wb + "/content");
  std::string escaped = doc;
  api::EscapeEncodedJSON(escaped);
  EXPECT_EQ(rawContent(got.body), escaped);
  EXPECT_EQ(got.body.find('<'), std::string::npos);
  auto data = Data(got);
  EXPECT_EQ(data["content"], JsonValue::parse(doc));
  EXPECT_EQ(data["id"], wb);
  EXPECT_FALSE(data.contains("role"));
}

TEST(ContentTest, LargeDocumentRoundTrips) {
  Workspace ws;
  Actor e = ws.NewUser("eve", "editor");
  std::string wb = CreateWorkbookId(e, "Big");
  // About 20 MB: rows of mixed values.
  std::string doc = "{\"rows\":[";
  for (int i = 0; doc.size() < 20u << 20; ++i) {
    if (i > 0) doc += ',';
    doc += "{\"i\":" + std::to_string(i) + ",\"name\":\"row " + std::to_string(i) +
           " ÄÖÜ\",\"v\":[1.5,-2,true,null]}";
  }
  doc += "]}";
  auto saved = saveRaw(e, wb, "{\"content\":" + doc + "}");
  ASSERT_EQ(saved.status, 200);
  EXPECT_EQ(rawContent(saved.body), doc);
  // The stored size in bytes (SQLite's length() of a text counts characters).
  EXPECT_EQ(ws.Count(EngineUnderTest() == TestEngine::kMariaDb
                         ? "SELECT LENGTH(content) FROM workbook_content"
                         : "SELECT length(CAST(content AS BLOB)) FROM workbook_content"),
            static_cast<int64_t>(doc.size()));
  auto got = e.Get(kWb + "/" + wb + "/content");
  ASSERT_EQ(got.status, 200);
  EXPECT_TRUE(rawContent(got.body) == doc) << "content differs";
  auto locked = e.Get(kWb + "/" + wb + "/lock");
  EXPECT_TRUE(rawContent(locked.body) == doc);
}

// Numbers of any size are stored as written: the document is checked, not converted.
TEST(ContentTest, NumbersOutsideMachineRangeRoundTrip) {
  Workspace ws;
  Actor e = ws.NewUser("eve", "editor");
  std::string wb = CreateWorkbookId(e, "Numbers");
  std::string doc = R"({"big":18446744073709551617,"huge":1e400,"tiny":-4.9e-999})";
  auto saved = saveRaw(e, wb, "{\"content\":" + doc + "}");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(rawContent(saved.body), doc);
  EXPECT_EQ(rawContent(e.Get(kWb + "/" + wb + "/content").body), doc);
}

// The content save takes documents of many megabytes; every other JSON route takes 1 MiB,
// and a larger body is refused from its declared length.
TEST(ContentTest, BodyLimitsByRoute) {
  Workspace ws;
  Actor e = ws.NewUser("eve", "editor");
  std::string wb = CreateWorkbookId(e, "Limits");
  std::string big = "{\"content\":\"" + std::string(3u << 20, 'x') + "\"}";
  EXPECT_EQ(saveRaw(e, wb, big).status, 200);
  auto r = e.client->Request(
      "POST", kWb + "/update", big,
      {{"Content-Type", "application/json"}, {"X-CSRF-TOKEN", e.client->Cookies()["csrf_token"]}});
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(Data(e.Get(kWb + "/" + wb))["name"], "Limits");
}

// (A save while another user holds the lock is refused: history_test.cpp.)
TEST(ContentTest, SaveTouchesOnlyTheContentRow) {
  Workspace ws;
  Actor owner = ws.NewUser("own", "editor");
  Actor ed = ws.NewUser("edd", "editor");
  std::string wb = CreateWorkbookId(owner, "Doc");
  Grant(owner, wb, ed, "editor");
  Data(owner.Get(kWb + "/" + wb + "/lock"));
  Data(owner.Post(kWb + "/" + wb + "/unlock", JsonValue::object()));
  auto wbRow = ws.Rows("SELECT version, updated_date, updated_by_id FROM workbook");
  Data(ed.Post(kWb + "/" + wb + "/content", {{"content", {{"n", 1}}}}));
  Data(ed.Post(kWb + "/" + wb + "/content", {{"content", {{"n", 2}}}}));
  EXPECT_EQ(ws.Rows("SELECT version, updated_date, updated_by_id FROM workbook"), wbRow)
      << "an editor without the lock saves while it is free; the workbook row stays";
  EXPECT_EQ(ws.Rows("SELECT version, updated_by_id, content FROM workbook_content"),
            (std::vector<std::vector<std::string>>{{"3", ed.id(), R"({"n":2})"}}));
}

TEST(ContentTest, RefusedSavesWriteNothing) {
  Workspace ws;
  Actor owner = ws.NewUser("own", "editor");
  Actor viewer = ws.NewUser("vic", "editor");
  Actor stranger = ws.NewUser("str", "editor");
  std::string wb = CreateWorkbookId(owner, "Doc");
  Grant(owner, wb, viewer, "viewer");
  struct Case {
    Actor* who;
    std::string body;
    const char* code;
    const char* message;
  } cases[] = {
      {&owner, R"({"name":"x"})", "invalid_input", "Invalid input (content)"},
      {&owner, R"({"content":null})", "invalid_input", "Invalid input (content)"},
      {&owner, R"({"content":{"a":[1,2}})", "invalid_input", "Invalid input (content)"},
      {&owner, R"({"content":{"a":"\x"}})", "invalid_input", "Invalid input (content)"},
      {&owner, R"({"content":tru})", "invalid_input", "Invalid input (content)"},
      {&owner, R"({"content":{}, "name":5})", "invalid_input", "Invalid input (name)"},
      {&owner, R"({"content":{}, )", "invalid_input", nullptr},
      {&owner, R"([1])", "invalid_input", "Invalid input (body)"},
      // Nested past the bound (the body object is the first level), and a million deep.
      {&owner, "{\"content\":" + std::string(1000, '[') + std::string(1000, ']') + "}",
       "invalid_input", "Invalid input (content)"},
      {&owner, "{\"content\":" + std::string(1000000, '[') + std::string(1000000, ']') + "}",
       "invalid_input", "Invalid input (content)"},
      {&viewer, R"({"content":{"a":1}})", "workbook_not_editor",
       "Only users with editor role can edit the workbook"},
      {&stranger, R"({"content":{"a":1}})", "workbook_not_editor", nullptr},
  };
  for (const auto& k : cases) {
    auto r = saveRaw(*k.who, wb, k.body);
    EXPECT_EQ(Code(r), k.code) << k.body;
    if (k.message) EXPECT_EQ(MessageText(r), k.message) << k.body;
    EXPECT_EQ(ws.Rows("SELECT version, content FROM workbook_content"),
              (std::vector<std::vector<std::string>>{{"1", "{}"}}))
        << k.body;
  }
  EXPECT_EQ(Code(stranger.Get(kWb + "/" + wb + "/content")), "workbook_not_viewer");
  EXPECT_EQ(Data(viewer.Get(kWb + "/" + wb + "/content"))["content"], JsonValue::object());
}

// An editor whose grant is removed while the save waits for the database is refused, and
// nothing is written: the right to edit is read in the transaction that writes. The removal
// is held open in a transaction of its own until the save has had time to reach it.
TEST(ContentTest, AGrantRemovedWhileTheSaveWaitsRefusesIt) {
  Workspace ws;
  Actor owner = ws.NewUser("own", "editor");
  Actor editor = ws.NewUser("edi", "editor");
  std::string wb = CreateWorkbookId(owner, "Doc");
  Grant(owner, wb, editor, "editor");

  auto removal = std::make_unique<db::Transaction>(ws.db(), db::TxMode::kWrite);
  EXPECT_EQ(db::GetDB(removal->Context())
                .Exec("DELETE FROM workbook_access WHERE workbook_id = ? AND user_id = ?",
                      {wb, editor.id()}),
            1);
  auto save = std::async(std::launch::async,
                         [&] { return saveRaw(editor, wb, R"({"content":{"a":1}})"); });
  // The save waits for the removal: it reads the grant in its own writing transaction.
  EXPECT_EQ(save.wait_for(std::chrono::milliseconds(600)), std::future_status::timeout);
  removal->Commit();
  removal.reset();

  auto r = save.get();
  EXPECT_EQ(Code(r), "workbook_not_editor") << r.body;
  EXPECT_EQ(ws.Rows("SELECT version, content FROM workbook_content"),
            (std::vector<std::vector<std::string>>{{"1", "{}"}}));
}

// Posts `body` as a content save sent with the Content-Encoding fields `codings` (one field
// each).
HttpResponse saveCoded(Actor& a, const std::string& wb, const std::string& body,
                       const std::vector<std::string>& codings) {
  HttpClient::Headers headers{{"Content-Type", "application/json"},
                              {"X-CSRF-TOKEN", a.client->Cookies()["csrf_token"]}};
  for (const auto& c : codings) headers.emplace_back("Content-Encoding", c);
  return a.client->Request("POST", kWb + "/" + wb + "/content", body, std::move(headers));
}

// gzip of a JSON body {"content":"000…"} whose text is `size` bytes, made in pieces: the test
// never holds the inflated body either.
std::string gzipBomb(size_t size) {
  const std::string head = "{\"content\":\"", tail = "\"}";
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out, chunk(1u << 20, '0');
  char buf[1 << 16];
  auto feed = [&](std::string_view in, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof(buf);
      deflate(&z, flush);
      out.append(buf, sizeof(buf) - z.avail_out);
    } while (z.avail_out == 0);
  };
  feed(head, Z_NO_FLUSH);
  size_t middle = size - head.size() - tail.size();
  for (size_t done = 0; done < middle; done += chunk.size()) {
    feed(std::string_view(chunk).substr(0, std::min(chunk.size(), middle - done)), Z_NO_FLUSH);
  }
  feed(tail, Z_FINISH);
  deflateEnd(&z);
  return out;
}

// A compressed save is stored exactly as its inflated text, whatever coding name spelling, also
// when it comes as several gzip members.
TEST(CompressedSaveTest, GzipBodiesAreStoredInflated) {
  Workspace ws;
  Actor e = ws.NewUser("eve", "editor");
  std::string wb = CreateWorkbookId(e, "Packed");
  std::string doc = "{\"rows\":[";
  for (int i = 0; doc.size() < 2u << 20; ++i) {
    if (i > 0) doc += ',';
    doc += "[" + std::to_string(i) + ",\"label é " + std::to_string(i % 97) + "\",true]";
  }
  doc += "]}";
  int saves = 0;
  // "gzip members": the body cut into four pieces, each its own gzip member, one after
  // another (what a browser compressing pieces side by side sends), named gzip.
  for (std::string coding : {"gzip", "x-gzip", "GZip", "identity", "gzip members"}) {
    std::string text = R"({"workbookId":")" + wb + R"(","content":)" + doc + "}";
    std::string body;
    if (coding == "identity") {
      body = text;
    } else if (coding == "gzip members") {
      const size_t piece = text.size() / 4 + 1;
      for (size_t at = 0; at < text.size(); at += piece) {
        body += http::GzipCompress(std::string_view(text).substr(at, piece), 6);
      }
    } else {
      body = http::GzipCompress(text, 6);
    }
    auto r = saveCoded(e, wb, body, {coding == "gzip members" ? "gzip" : coding});
    ASSERT_EQ(r.status, 200) << coding << ": " << r.body.substr(0, 200);
    ++saves;
    EXPECT_EQ(rawContent(r.body), doc) << coding;
    EXPECT_TRUE(ws.Text("SELECT content FROM workbook_content") == doc) << coding;
    EXPECT_EQ(ws.Count("SELECT version FROM workbook_content"), 1 + saves) << coding;
    EXPECT_TRUE(rawContent(e.Get(kWb + "/" + wb + "/content").body) == doc) << coding;
    doc.insert(doc.size() - 2, ",1");  // the next save differs: one more row
  }
}

// Refused compressed saves: a damaged stream (400), a whole one whose text is no save (400),
// one that inflates past the route's limit while its compressed form is small (413), and
// codings the route does not take (415). Each leaves the content as it was.
TEST(CompressedSaveTest, RefusalsWriteNothing) {
  Workspace ws;
  Actor e = ws.NewUser("eve", "editor");
  std::string wb = CreateWorkbookId(e, "Packed");
  const std::string body = R"({"content":{"a":[1,2,3]}})";
  const std::string gz = http::GzipCompress(body, 6);
  std::string flipped = gz;
  flipped[gz.size() / 2] ^= 0x41;
  // 257 MiB of text: past the content route's 256 MiB, from well under 1 MiB on the wire.
  const std::string bomb = gzipBomb(size_t{257} << 20);
  ASSERT_LT(bomb.size(), size_t{1} << 20);
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::string> codings;
    long status;
    std::string code;
    std::string message;
  } cases[] = {
      {"plain text sent as gzip", body, {"gzip"}, 400, "invalid_request",
       "Invalid request (the gzip body is corrupt)"},
      {"cut short", gz.substr(0, gz.size() - 5), {"gzip"}, 400, "invalid_request", ""},
      {"damaged in the middle", flipped, {"gzip"}, 400, "invalid_request", ""},
      {"trailing bytes", gz + "{}", {"gzip"}, 400, "invalid_request", ""},
      {"an empty body named gzip", "", {"gzip"}, 400, "invalid_request", ""},
      // A whole stream whose text is no save: refused as the same text sent as it is would be.
      {"inflates to text that is not JSON", http::GzipCompress("not json", 6), {"gzip"}, 400,
       "invalid_input", "Invalid input (body)"},
      {"inflates to nothing", http::GzipCompress("", 6), {"gzip"}, 400, "invalid_input", ""},
      {"inflates to a body without content", http::GzipCompress(R"({"workbookId":"x"})", 6),
       {"gzip"}, 400, "invalid_input", "Invalid input (content)"},
      {"inflates past the limit", bomb, {"gzip"}, 413, "body_too_large",
       "The request body is too large"},
      {"brotli", gz, {"br"}, 415, "unsupported_content_encoding",
       "Content-Encoding br is not supported"},
      {"deflate", gz, {"deflate"}, 415, "unsupported_content_encoding", ""},
      {"unknown name", body, {"zip"}, 415, "unsupported_content_encoding", ""},
      {"two codings in one field", gz, {"gzip, gzip"}, 415, "unsupported_content_encoding", ""},
      {"two fields", gz, {"gzip", "gzip"}, 415, "unsupported_content_encoding",
       "Content-Encoding gzip, gzip is not supported"},
  };
  for (const Case& c : cases) {
    auto r = saveCoded(e, wb, c.body, c.codings);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(JsonValue::parse(r.body, nullptr, false).value("code", ""), c.code) << c.name;
    if (!c.message.empty()) EXPECT_EQ(MessageText(r), c.message) << c.name;
    EXPECT_EQ(ws.Rows("SELECT version, content FROM workbook_content"),
              (std::vector<std::vector<std::string>>{{"1", "{}"}}))
        << c.name;
  }
  // The same connection's client still saves afterwards.
  EXPECT_EQ(saveCoded(e, wb, gz, {"gzip"}).status, 200);
  EXPECT_EQ(ws.Text("SELECT content FROM workbook_content"), R"({"a":[1,2,3]})");
}

// Every row of the lock state table: (start state, event, end state, answer).
TEST(LockStateTest, StateTable) {
  Workspace ws;
  Actor admin = ws.NewUser("adm", "editor");   // workbook admin
  Actor editor = ws.NewUser("edi", "editor");  // workbook editor
  enum class Start { kFree, kHeldByCaller, kHeldByOther };
  struct Case {
    const char* what;
    Start start;
    Actor* caller;
    const char* event;  // "lock", "unlock", "force-unlock"
    const char* code;   // "" = success
    bool heldAfter;     // lock held afterwards
    bool writes;        // the workbook's version changes
  } cases[] = {
      {"free, lock by an editor", Start::kFree, &editor, "lock", "", true, true},
      {"held by caller, lock again", Start::kHeldByCaller, &editor, "lock", "", true, false},
      {"held by another, lock", Start::kHeldByOther, &editor, "lock", "wb_already_locked", true,
       false},
      {"held by caller, unlock", Start::kHeldByCaller, &editor, "unlock", "", false, true},
      {"held by caller, force-unlock", Start::kHeldByCaller, &editor, "force-unlock", "", false,
       true},
      {"held by another, unlock", Start::kHeldByOther, &admin, "unlock", "wb_locked_by_another",
       true, false},
      {"held by another, force-unlock by admin", Start::kHeldByOther, &admin, "force-unlock", "",
       false, true},
      {"held by another, force-unlock by editor", Start::kHeldByOther, &editor, "force-unlock",
       "wb_locked_by_another.force", true, false},
      {"free, unlock", Start::kFree, &editor, "unlock", "", false, false},
      {"free, force-unlock", Start::kFree, &editor, "force-unlock", "", false, false},
  };
  int n = 0;
  for (const auto& k : cases) {
    std::string wb = CreateWorkbookId(admin, "wb" + std::to_string(n++));
    Grant(admin, wb, editor, "editor");
    Actor* other = k.caller == &admin ? &editor : &admin;
    if (k.start == Start::kHeldByCaller) Data(k.caller->Get(kWb + "/" + wb + "/lock"));
    if (k.start == Start::kHeldByOther) Data(other->Get(kWb + "/" + wb + "/lock"));
    std::string holderBefore = ws.Text("SELECT locked_by_id FROM workbook WHERE id = ?", {wb});
    std::string versionBefore = ws.Text("SELECT version FROM workbook WHERE id = ?", {wb});

    std::string path = kWb + "/" + wb + "/" + k.event;
    auto r = std::string(k.event) == "lock" ? k.caller->Get(path)
                                            : k.caller->Post(path, JsonValue::object());
    std::string holder = ws.Text("SELECT locked_by_id FROM workbook WHERE id = ?", {wb});
    std::string version = ws.Text("SELECT version FROM workbook WHERE id = ?", {wb});
    if (std::string(k.code).empty()) {
      auto data = Data(r);
      EXPECT_EQ(data["version"].dump(), version) << k.what;
      if (k.heldAfter) {
        EXPECT_EQ(data["lockedBy"], k.caller->id()) << k.what;
        EXPECT_TRUE(data.contains("content")) << k.what;
      } else {
        EXPECT_TRUE(data["lockedBy"].is_null()) << k.what;
        EXPECT_FALSE(data.contains("content")) << k.what;
      }
    } else {
      EXPECT_EQ(Code(r), k.code) << k.what;
    }
    EXPECT_EQ(holder != "NULL", k.heldAfter) << k.what;
    if (!k.writes) EXPECT_EQ(holder, holderBefore) << k.what;
    EXPECT_EQ(version != versionBefore, k.writes) << k.what;
  }
  // An unknown workbook gets the answer of one the caller may not see.
  auto missing = editor.Post(kWb + "/" + std::string(32, 'a') + "/unlock", JsonValue::object());
  EXPECT_EQ(MessageText(missing), "Only users with access can view the workbook");
}

TEST(LockStateTest, LockingChangesTheWorkbookStamps) {
  db::testing::TestClock clock;
  Workspace ws;
  Actor e = ws.NewUser("eve", "editor");
  std::string wb = CreateWorkbookId(e, "Doc");
  auto before = ws.Rows("SELECT version, updated_date FROM workbook")[0];
  clock.Advance(std::chrono::milliseconds(5));
  auto locked = Data(e.Get(kWb + "/" + wb + "/lock"));
  auto after = ws.Rows("SELECT version, updated_date, updated_by_id FROM workbook")[0];
  EXPECT_EQ(after[0], "2");
  EXPECT_NE(after[1], before[1]);
  EXPECT_EQ(after[2], e.id());
  EXPECT_EQ(locked["content"], JsonValue::object());
}

// "Prefer: return=minimal" leaves the document out of the save's and the lock's replies, and
// nothing else: the save is stored, the lock taken, the record (with contentVersion) comes
// back; another preference, or none, keeps the document in.
TEST(LockStateTest, RepliesWithoutTheDocumentWhenAskedTo) {
  Workspace ws;
  Actor e = ws.NewUser("eve", "editor");
  Actor other = ws.NewUser("olga", "editor");
  std::string wb = CreateWorkbookId(e, "Doc");
  Grant(e, wb, other, "editor");
  const std::string doc = R"({"sheets":[{"name":"Data","rows":[[1,"a"],[2,"b"]]}]})";
  auto save = [&](const std::string& prefer) {
    HttpClient::Headers headers = {{"Content-Type", "application/json"},
                                   {"X-CSRF-TOKEN", e.client->Cookies()["csrf_token"]}};
    if (!prefer.empty()) headers.emplace_back("Prefer", prefer);
    return e.client->Request("POST", kWb + "/" + wb + "/content",
                             R"({"workbookId":")" + wb + R"(","content":)" + doc + "}", headers);
  };
  struct Case {
    std::string prefer;
    bool minimal;
  };
  const Case cases[] = {
      {"return=minimal", true},          {"respond-async, RETURN = \"minimal\"; x=1", true},
      {"", false},                       {"return=representation", false},
      {"handling=lenient", false},       {"return-minimal", false},
  };
  uint64_t version = 1;
  for (const auto& c : cases) {
    auto saved = save(c.prefer);
    ASSERT_EQ(saved.status, 200) << c.prefer << ": " << saved.body;
    auto record = Data(saved);
    EXPECT_EQ(record.contains("content"), !c.minimal) << c.prefer;
    if (!c.minimal) EXPECT_EQ(record["content"], JsonValue::parse(doc)) << c.prefer;
    EXPECT_EQ(record["id"], wb) << c.prefer;
    EXPECT_EQ(record["contentVersion"], ++version) << c.prefer;
  }
  EXPECT_EQ(ws.Text("SELECT content FROM workbook_content"), doc) << "stored all the same";

  auto lock = [&](Actor& a, const std::string& prefer) {
    return a.client->Get(kWb + "/" + wb + "/lock",
                         {{"Prefer", prefer}, {"X-CSRF-TOKEN", a.client->Cookies()["csrf_token"]}});
  };
  auto kept = Data(lock(e, "return=representation"));
  EXPECT_EQ(kept["content"], JsonValue::parse(doc));
  auto locked = Data(lock(e, "return=minimal"));
  EXPECT_FALSE(locked.contains("content"));
  EXPECT_EQ(locked["lockedBy"], e.id());
  EXPECT_EQ(locked["contentVersion"], version);
  // The lock is refused to another user as ever: the preference changes the reply, not the rules.
  EXPECT_EQ(Code(lock(other, "return=minimal")), "wb_already_locked");
}

// Two editors race for a free workbook, many times: exactly one holds it each time.
TEST(LockRaceTest, ExactlyOneOfTwoRacingLockersWins) {
  Workspace ws;
  Actor a = ws.NewUser("ann", "editor");
  Actor b = ws.NewUser("bob", "editor");
  for (int round = 0; round < 12; ++round) {
    std::string wb = CreateWorkbookId(a, "race" + std::to_string(round));
    Grant(a, wb, b, "editor");
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    auto lock = [&](Actor& who) {
      start.wait();
      return who.Get(kWb + "/" + wb + "/lock");
    };
    auto fa = std::async(std::launch::async, lock, std::ref(a));
    auto fb = std::async(std::launch::async, lock, std::ref(b));
    go.set_value();
    HttpResponse ra = fa.get(), rb = fb.get();
    int winners = (ra.status == 200) + (rb.status == 200);
    ASSERT_EQ(winners, 1) << ra.body << " | " << rb.body;
    const HttpResponse& loser = ra.status == 200 ? rb : ra;
    EXPECT_EQ(Code(loser), "wb_already_locked");
    std::string winner = ra.status == 200 ? a.id() : b.id();
    EXPECT_EQ(ws.Text("SELECT locked_by_id FROM workbook WHERE id = ?", {wb}), winner);
    EXPECT_EQ(ws.Text("SELECT version FROM workbook WHERE id = ?", {wb}), "2")
        << "one write after the insert (a grant leaves the workbook row alone)";
  }
}

}  // namespace
}  // namespace tessarine::testing
