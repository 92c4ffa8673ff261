// Cases: the click queue; the proposed backup name; the version record;
// the update window's message, label and button; the setup button's rule.
#include "desktop/logic.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace tessarine::desktop {
namespace {

// A click action that blocks until the test releases it, counting its runs.
struct Gate {
  // Guards both counters. The tests share cv between the worker thread and the test thread, each
  // waiting on its own condition.
  std::mutex mutex;
  std::condition_variable cv;
  // Running totals, not flags: run number n leaves once released has reached n, so a release given
  // early is not lost.
  int started = 0, released = 0;
  // Each run takes the next number and blocks until that many releases were given. The first run
  // has me = 1 and leaves at the first release; the second has me = 2 and stays until released is
  // 2.
  void run() {
    std::unique_lock lock(mutex);
    int me = ++started;
    cv.notify_all();
    // The wait gives up the mutex while it blocks; otherwise waitStarted and release could not get
    // in and the run would hang.
    cv.wait(lock, [&] { return released >= me; });
  }
  // Returns at once when n runs have already begun, so a test may call it late. There is no time
  // limit: a run that never begins shows as a hanging test, not as a failed expectation.
  void waitStarted(int n) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return started >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    ++released;
    // Wakes all waiters, because a blocked run and a test in waitStarted may sit on the same cv;
    // waking just one could pick the thread whose condition is still false.
    cv.notify_all();
  }
};

// Five offers are made and three accepted. The waits between them fix the order of the two
// threads, so the expected results do not depend on timing.
TEST(ClickQueue, TwoQuickClicksRunTwiceAThirdIsDropped) {
  Gate gate;
  {
    // The action holds a reference to gate, so gate is declared outside this block and outlives
    // the queue and its worker.
    ClickQueue queue([&] { gate.run(); });
    EXPECT_TRUE(queue.Offer());
    // Until the worker has taken the first click, that click still fills the only place, and the
    // next Offer would be refused.
    gate.waitStarted(1);          // the first click runs ...
    EXPECT_TRUE(queue.Offer());   // ... the second waits ...
    EXPECT_FALSE(queue.Offer());  // ... a third is dropped
    EXPECT_FALSE(queue.Offer());
    gate.release();
    // The second run having begun proves that the waiting click was taken out, which the next
    // expectation relies on.
    gate.waitStarted(2);         // the waiting click runs after the first
    EXPECT_TRUE(queue.Offer());  // the place is free again while the second runs
    gate.release();
    // Waiting for the third run keeps the final count independent of what the destructor does with
    // a click still in the queue.
    gate.waitStarted(3);
    gate.release();
  }  // the destructor ends the worker after the last run
  // Read without the mutex: the queue is gone by now, so no worker can still be counting. The two
  // refused clicks left no trace.
  EXPECT_EQ(gate.started, 3);
}

// Offers come from a second thread while the first run is held in the gate, so an Offer that
// waited for the action would be caught.
TEST(ClickQueue, OfferNeverBlocksWhileTheActionRuns) {
  Gate gate;
  ClickQueue queue([&] { gate.run(); });
  queue.Offer();
  gate.waitStarted(1);
  // std::launch::async forces a thread of its own; with the default policy the lambda might not
  // run before get() is called.
  auto offers = std::async(std::launch::async, [&] {
    int accepted = 0;
    // Adds 1 for each accepted click. The first offer fills the free place and the other 99 find
    // it taken, so the sum is 1.
    for (int i = 0; i < 100; ++i) accepted += queue.Offer();
    return accepted;
  });
  // The gate is still closed here. Had an Offer waited for the action, get() would never return.
  EXPECT_EQ(offers.get(), 1);  // returned without the action finishing
  // Two runs need two releases: the click before the loop and the one accepted in it. Both must
  // finish before the end of the scope, where queue is destroyed ahead of gate.
  gate.release();
  gate.waitStarted(2);
  gate.release();
}

// The taker may reach Take before or after the first Put; the expectations hold in either order.
TEST(OutcomeQueue, FirstOutcomeIsTakenLaterOnesDropWithoutWaiting) {
  OutcomeQueue queue;
  auto taker = std::async(std::launch::async, [&] { return queue.Take(); });
  EXPECT_TRUE(queue.Put("open /x: Permission denied"));
  // "" stands for success, and even that does not replace the error put first. The result is false
  // whether or not the taker has already emptied the queue.
  EXPECT_FALSE(queue.Put(""));  // a second download's outcome: dropped at once
  EXPECT_EQ(taker.get(), "open /x: Permission denied");
  // By now the outcome has certainly been taken, so this shows that taking it does not open the
  // queue for another.
  EXPECT_FALSE(queue.Put("later"));
}

// Single-digit months and days must be padded, so that 1 March gives 03_01 and not 3_1.
TEST(ProposedBackupName, LocalDateWithLeadingZeros) {
  struct Case {
    int year, month, day;
    const char* want;
  } cases[] = {
      {2025, 12, 9, "tessarine_snapshot.2025_12_09.db"},
      {2024, 3, 1, "tessarine_snapshot.2024_03_01.db"},
      {2030, 10, 31, "tessarine_snapshot.2030_10_31.db"},
  };
  for (const Case& c : cases) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0: 9 December 2025 is stored as tm_year 125
    // and tm_mon 11, which the function has to turn back.
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    // An hour close to midnight: a conversion to another time zone could move the date to the next
    // day and change the name.
    tm.tm_hour = 23;
    EXPECT_EQ(ProposedBackupName(tm), c.want);
  }
}

TEST(BackupNotSupported, NamesTheDatabaseType) {
  core::Message m = BackupNotSupported("mysql");
  EXPECT_EQ(m.Type, "e");
  EXPECT_EQ(m.Code, "backup_not_supported");
  EXPECT_EQ(m.Msg, "Backup operation not supported for database mysql");
}

// Refused rows are matched by a fragment of the error text. A missing and an empty "publishedAt"
// give the same fragment, and 2024/02/30 has the right shape but is refused as a day that does not
// exist.
TEST(ValidateVersion, Records) {
  struct Case {
    const char* body;
    bool ok;
    const char* version;   // when ok
    const char* errorHas;  // when not ok
  } cases[] = {
      {R"({"version":"v0.1.0","publishedAt":"2024/03/01"})", true, "v0.1.0", ""},
      {R"({"version":"v0.2.0","publishedAt":"2024/12/31","notes":"x"})", true, "v0.2.0", ""},
      {R"({"version":"v0.2.0","publishedAt":"2024-03-01"})", false, "", "2024-03-01"},
      {R"({"version":"v0.2.0"})", false, "", "parsing time \"\""},
      {R"({"version":"v0.2.0","publishedAt":""})", false, "", "parsing time \"\""},
      {R"({"version":"v0.2.0","publishedAt":"2024/02/30"})", false, "", "out of range"},
      {R"({"version":"v0.2.0","publishedAt":"24/03/01"})", false, "", "YYYY/MM/DD"},
      {"<html>Internal Server Error</html>", false, "", "parse error"},
      {"", false, "", "parse error"},
      {R"({"version":1,"publishedAt":"2024/03/01"})", false, "", "type must be string"},
      {R"(["v0.1.0"])", false, "", "not a JSON object"},
  };
  for (const Case& c : cases) {
    auto got = validateVersion(c.body);
    // ASSERT, not EXPECT: the lines below read the value or the error according to c.ok, and
    // reading the one that is not there is undefined.
    ASSERT_EQ(got.has_value(), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(got->Version, c.version);
    } else {
      EXPECT_NE(got.error().find(c.errorHas), std::string::npos) << c.body << " -> " << got.error();
    }
  }
  auto v = validateVersion(R"({"version":"v0.1.0","publishedAt":"2024/03/01"})");
  // 1 March 2024 is 19783 days after 1 January 1970, leap day included, and 19783 * 86400 =
  // 1709251200. Midnight is taken in UTC, so the time zone of the test machine does not matter.
  EXPECT_EQ(v->PublishedDate, 1709251200);  // 2024-03-01T00:00:00Z
}

// The running version is v0.1.0 in all rows. Only the identical text disables the button; v0.0.9,
// though lower, is worded just like v0.2.0, because versions are compared for equality and not for
// order.
TEST(MakeUpdateView, SameNewerOlderAndFailed) {
  const std::string page = "https://tessarine.example.com/products/tessarine";
  auto record = [](const char* version) {
    // The date is the same in all records and PublishedDate stays 0, since no expected text
    // mentions a date.
    return std::expected<AppVersion, LookupError>(AppVersion{version, "2024/03/01", 0});
  };
  struct Case {
    std::expected<AppVersion, LookupError> lookup;
    std::string message, label;
    bool disabled;
  } cases[] = {
      {record("v0.1.0"), "Congratulations, the app is up to date!", "Visit v0.1.0", true},
      {record("v0.2.0"), "This app version is v0.1.0, latest version is v0.2.0", "Visit v0.2.0",
       false},
      {record("v0.0.9"), "This app version is v0.1.0, latest version is v0.0.9", "Visit v0.0.9",
       false},
      // Compared as whole texts: a longer text is another version.
      {record("v0.1.0 "), "This app version is v0.1.0, latest version is v0.1.0 ", "Visit v0.1.0 ",
       false},
      {std::unexpected(DescribeLookupFailure(LookupFailure::kNotFound, "")),
       "Latest version details currently not available, please try again later", "Visit " + page,
       false},
      {std::unexpected(LookupError{"Could not connect", "Couldn't connect to server"}),
       "Could not connect", "Visit " + page, false},
  };
  for (const Case& c : cases) {
    UpdateView view = MakeUpdateView("v0.1.0", c.lookup, page);
    EXPECT_EQ(view.message, c.message);
    // A found version must leave the detail empty, while a failed lookup hands its detail through
    // unchanged. error() is evaluated only for the failed rows, where it exists.
    EXPECT_EQ(view.detail, c.lookup ? "" : c.lookup.error().detail);
    EXPECT_EQ(view.buttonLabel, c.label);
    EXPECT_EQ(view.buttonDisabled, c.disabled) << c.message;
  }
}

// Every failure reads as plain words; the technical cause is kept apart, unchanged.
TEST(DescribeLookupFailure, PlainWordsAndTheCauseApart) {
  struct Case {
    LookupFailure failure;
    const char* messageHas;
  } cases[] = {
      {LookupFailure::kUnreachable, "Could not connect to the update server"},
      {LookupFailure::kTimedOut, "did not answer in time"},
      {LookupFailure::kInsecure, "Could not connect securely"},
      {LookupFailure::kNotFound, "Latest version details currently not available"},
      {LookupFailure::kUnreadable, "answer could not be read"},
  };
  for (const Case& c : cases) {
    // The same cause goes in for all five failures, even where it does not fit, so that one pair
    // of checks below serves every row.
    LookupError e = DescribeLookupFailure(c.failure, "Could not resolve host: x.example");
    EXPECT_NE(e.message.find(c.messageHas), std::string::npos) << e.message;
    // These words occur in the cause alone; finding them in the message would mean that technical
    // text had leaked into the plain sentence.
    EXPECT_EQ(e.message.find("resolve host"), std::string::npos) << e.message;
    EXPECT_EQ(e.detail, "Could not resolve host: x.example");
  }
  EXPECT_EQ(CheckingView().message, "Checking\u2026");
  EXPECT_TRUE(CheckingView().buttonLabel.empty());
}

// The button is disabled in one case only: a client identifier is stored and the editors equal the
// settings. A trailing slash or an emptied editor already counts as a difference.
TEST(SetupSetDisabled, Rule) {
  // Values are given by position, in the order SetupValues declares its members, so a member
  // inserted among the first five would shift the rows here. What is left out keeps its default:
  // schedule "off", no folder, no single sign-on.
  SetupValues stored{"id.apps", "https://lib", "https://designer"};
  struct Case {
    SetupValues settings, editors;
    bool disabled;
  } cases[] = {
      {stored, stored, true},
      {stored, {"id.appsX", "https://lib", "https://designer"}, false},
      {stored, {"id.apps", "https://lib/", "https://designer"}, false},
      {stored, {"id.apps", "https://lib", ""}, false},
      {stored, {"", "https://lib", "https://designer"}, false},
      // No client identifier: always enabled, edited or not.
      {{"", "https://lib", "https://designer"}, {"", "https://lib", "https://designer"}, false},
      // The backup schedule and folder count as edits too.
      {stored, {"id.apps", "https://lib", "https://designer", "daily", ""}, false},
      {stored, {"id.apps", "https://lib", "https://designer", "off", "/srv/backups"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SetupSetDisabled(c.settings, c.editors), c.disabled)
        << c.editors.clientId << " " << c.editors.libraryURL;
  }
}

// Library addresses reach every user's page: only whole https addresses (or http to this
// computer) pass, and nothing that could break out of an attribute.
TEST(CheckLibraryURL, AcceptsHttpsAndLoopbackOnly) {
  struct Case {
    const char* url;
    const char* refusalHas;  // nullptr: accepted
  } cases[] = {
      {"https://cdn.example.com/ostrelle/1.2/", nullptr},
      {"HTTPS://cdn.example.com", nullptr},
      {"https://cdn.example.com:8443/lib?v=1#x", nullptr},
      {"https://[2001:db8::1]:443/lib", nullptr},
      {"http://localhost:5173/lib", nullptr},
      {"http://127.0.0.1/lib", nullptr},
      {"http://127.1.2.3:8080", nullptr},
      {"http://[::1]:8080/", nullptr},
      {"", "Enter the library"},
      {"http://cdn.example.com/lib", "https://"},
      {"http://127.0.0.1.evil.example/", "https://"},
      {"http://localhost.evil.example/", "https://"},
      {"ftp://cdn.example.com/", "begin with https://"},
      {"javascript:alert(1)", "begin with https://"},
      {"//cdn.example.com/lib", "begin with https://"},
      {"cdn.example.com/lib", "begin with https://"},
      {"https://", "valid host"},
      {"https:///lib", "valid host"},
      {"https://cdn.example.com:port/", "valid port"},
      {"https://user:pw@cdn.example.com/", "user name"},
      {"https://lib.example/x\"></script><b id=injected>", "character"},
      {"https://lib.example/x'onload=1", "character"},
      {"https://lib.example/a b", "character"},
      {"https://lib.example/a\\b", "character"},
      {"https://lib.example/\x01", "character"},
      {"https://lib.exa_mple/", "valid host"},
  };
  for (const Case& c : cases) {
    auto checked = CheckLibraryURL(c.url);
    if (c.refusalHas == nullptr) {
      // The streamed error() is evaluated only when the expectation fails, which is when there is
      // an error to read.
      EXPECT_TRUE(checked.has_value()) << c.url << " -> " << checked.error();
    } else {
      // Stops the test at a wrongly accepted address, because the next line reads error(), which
      // exists only after a refusal.
      ASSERT_FALSE(checked.has_value()) << c.url;
      EXPECT_NE(checked.error().find(c.refusalHas), std::string::npos) << c.url << " -> "
                                                                      << checked.error();
    }
  }
}

// A space inside a path is accepted. "~/backups" is refused like any relative path, since it does
// not begin with a slash.
TEST(CheckBackupFolder, AbsolutePathsOrTheDefault) {
  for (const char* accepted : {"", "/home/ann/backups", "/media/usb disk/tessarine"}) {
    EXPECT_TRUE(CheckBackupFolder(accepted).has_value()) << accepted;
  }
  // The last folder is absolute, so only its line break can be the reason for the refusal.
  const std::pair<const char*, const char*> refused[] = {
      {"backups", "whole path"}, {"~/backups", "whole path"},
      {"/home/ann/\nbackups", "control character"}};
  for (auto [folder, why] : refused) {
    auto checked = CheckBackupFolder(folder);
    ASSERT_FALSE(checked.has_value()) << folder;
    EXPECT_NE(checked.error().find(why), std::string::npos) << folder << " -> " << checked.error();
  }
}

TEST(PrefersDark, ThePortalFirstThenTheGtkTheme) {
  // The first four members follow the parameter order of PrefersDark. Portal values 1 and 2 settle
  // the answer alone; 0 passes on to the GTK sources. There a set GTK_THEME decides by itself:
  // "Adwaita" gives light although the setting and the theme name both say dark.
  struct Case {
    std::optional<unsigned> portal;
    const char* variable;
    bool preferDark;
    const char* theme;
    bool dark;
  } cases[] = {
      {std::nullopt, "", false, "", false},                   // nothing said: light
      {std::nullopt, "", false, "Adwaita", false},            // a light theme
      {std::nullopt, "", true, "Adwaita", true},              // "prefer dark" setting
      {std::nullopt, "", false, "Adwaita-dark", true},        // a dark theme by name
      {std::nullopt, "", false, "Yaru-DARK", true},           // in any case
      {std::nullopt, "Adwaita:dark", false, "Adwaita", true}, // GTK_THEME wins over settings
      {std::nullopt, "Adwaita", true, "Adwaita-dark", false},
      {0u, "", true, "", true},                               // portal without preference
      {1u, "", false, "Adwaita", true},                       // portal: prefer dark
      {2u, "Adwaita:dark", true, "Adwaita-dark", false},      // portal: prefer light
      {7u, "", false, "", false},                             // unknown portal value
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrefersDark(c.portal, c.variable, c.preferDark, c.theme), c.dark)
        << (c.portal ? std::to_string(*c.portal) : "none") << " '" << c.variable << "' "
        << c.preferDark << " '" << c.theme << "'";
  }
}

// The backup folder is named only when a schedule is on; with "weekly" and no folder the note says
// "the default folder". Whole texts are compared, so any change of wording must be made here too.
TEST(StoredNote, SaysWhatSetStored) {
  struct Case {
    SetupValues v;
    std::string note;
  } cases[] = {
      {{}, "Stored: no client identifier, no automatic backups."},
      {{.clientId = "1234-x", .backupSchedule = "daily", .backupFolder = "/srv/b"},
       "Stored: client identifier 1234-x, daily backups into /srv/b."},
      {{.backupSchedule = "weekly"}, "Stored: no client identifier, weekly backups into the default folder."},
      {{.clientId = "c", .libraryURL = "https://lib.example/x"},
       "Stored: client identifier c, no automatic backups. The library addresses apply until the "
       "product ends."},
  };
  for (const Case& c : cases) EXPECT_EQ(StoredNote(c.v), c.note);
}

}  // namespace
}  // namespace tessarine::desktop

namespace tessarine::desktop {
namespace {

// Issuer and client identifier need each other: either one alone is refused, and the message names
// the absent one. Spaces are fine in the secret and the button name but not in the client
// identifier or the groups claim, and scopes must be parted by single spaces.
TEST(CheckSsoValues, OffOrAnIssuerTheServiceAcceptsWithAClient) {
  struct Case {
    SsoValues v;
    std::string refusalStart;  // "" when accepted
  } cases[] = {
      {{}, ""},
      {{.issuer = "https://id.acme.example/realms/acme", .clientId = "tessarine"}, ""},
      {{.issuer = "http://127.0.0.1:9080", .clientId = "bi", .secret = "s e c r e t"}, ""},
      {{.issuer = "http://localhost:9080/oidc", .clientId = "bi", .scopes = "openid email"}, ""},
      {{.issuer = "https://id.example", .clientId = "bi", .name = "Sign in with Acme ID",
        .adminGroups = "bi-admins, ops", .groupsClaim = "roles"},
       ""},
      {{.issuer = "http://id.example", .clientId = "bi"}, "Issuer: The address must begin with https://"},
      {{.issuer = "https://id.example?x=1", .clientId = "bi"}, "Issuer: The address must not have a query"},
      {{.issuer = "https://user:pw@id.example", .clientId = "bi"}, "Issuer: The address must not contain a user"},
      {{.issuer = "id.example", .clientId = "bi"}, "Issuer: The address must begin with https://"},
      {{.clientId = "bi"}, "Issuer: enter"},
      {{.issuer = "https://id.example"}, "Client ID: enter"},
      {{.issuer = "https://id.example", .clientId = "b i"}, "Client ID: it cannot hold spaces"},
      {{.issuer = "https://id.example", .clientId = "bi", .secret = "a\nb"}, "Client secret:"},
      {{.issuer = "https://id.example", .clientId = "bi", .name = std::string(81, 'n')}, "Button name:"},
      {{.issuer = "https://id.example", .clientId = "bi", .scopes = "email profile"},
       "Scopes: they must include openid"},
      {{.issuer = "https://id.example", .clientId = "bi", .scopes = "openid  email"}, "Scopes: words"},
      {{.issuer = "https://id.example", .clientId = "bi", .scopes = "openid \"x\""}, "Scopes: words"},
      {{.issuer = "https://id.example", .clientId = "bi", .groupsClaim = "my groups"}, "Groups claim:"},
  };
  for (const Case& c : cases) {
    auto checked = CheckSsoValues(c.v);
    if (c.refusalStart.empty()) {
      EXPECT_TRUE(checked.has_value()) << c.v.issuer << " " << c.v.clientId << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value()) << c.v.issuer << " " << c.v.clientId;
      // A prefix is compared, not just a fragment, because the sentence must open with the name of
      // the field to correct.
      EXPECT_TRUE(checked.error().starts_with(c.refusalStart)) << checked.error();
    }
  }
}

// An absent key and an empty value mean different things: an absent key leaves the stored member
// alone, "" removes it.
TEST(SsoMembers, TheSecretOnlyWhenTypedOrClearedAndNothingTheEnvironmentSets) {
  SsoValues v{.issuer = "https://id.example", .clientId = "bi", .scopes = "openid"};
  auto kept = SsoMembers(v, {});
  EXPECT_FALSE(kept.contains(kSsoSecret)) << "an empty secret field keeps the stored secret";
  EXPECT_EQ(kept.at(kSsoIssuer), "https://id.example");
  EXPECT_EQ(kept.at(kSsoName), "") << "an empty name is removed: the default applies";
  // Seven settings less the secret; the empty name, admin groups and groups claim are still
  // present as "".
  EXPECT_EQ(kept.size(), 6u);
  v.secret = "typed";
  EXPECT_EQ(SsoMembers(v, {}).at(kSsoSecret), "typed");
  v.clearSecret = true;
  EXPECT_EQ(SsoMembers(v, {}).at(kSsoSecret), "") << "cleared wins over typed";
  // clearSecret is still set here, yet the secret is left out: a setting from the environment is
  // not even written as a removal.
  auto env = SsoMembers(v, {kSsoIssuer, kSsoSecret});
  EXPECT_FALSE(env.contains(kSsoIssuer));
  EXPECT_FALSE(env.contains(kSsoSecret));
  EXPECT_EQ(env.at(kSsoClientId), "bi");
}

TEST(LibraryURLWarning, PlainHttpWarnsLoopbackIncluded) {
  EXPECT_EQ(LibraryURLWarning("https://cdn.example/lib"), "");
  EXPECT_EQ(LibraryURLWarning(""), "");
  // The warning follows the typing, so a half-typed scheme must stay silent.
  EXPECT_EQ(LibraryURLWarning("htt"), "");
  for (const char* url : {"http://localhost:8080/lib", "HTTP://127.0.0.1/lib", "http://[::1]/lib"}) {
    std::string w = LibraryURLWarning(url);
    EXPECT_NE(w.find("WebKit"), std::string::npos) << url << ": " << w;
    EXPECT_NE(w.find("https://"), std::string::npos) << w;
  }
  // Not loopback: the refusal "Set" would give, said as it is typed.
  EXPECT_EQ(LibraryURLWarning("http://cdn.example/lib"), CheckLibraryURL("http://cdn.example/lib").error());
}

TEST(StoredNote, SingleSignOnWithoutItsSecret) {
  SetupValues v{.clientId = "c",
                .sso = {.issuer = "https://id.example", .clientId = "bi", .secret = "hunter2"}};
  // The second argument says that single sign-on changed, which adds the closing sentence about
  // the next start.
  std::string note = StoredNote(v, true);
  EXPECT_EQ(note,
            "Stored: client identifier c, no automatic backups, single sign-on through "
            "https://id.example. Single sign-on applies from the next start.");
  // The comparison above already implies this; the separate check still guards the secret when
  // someone rewords the note and its expected text.
  EXPECT_EQ(note.find("hunter2"), std::string::npos);
}

TEST(SetupSetDisabled, ATypedSecretOrAClearedOneIsAChange) {
  // The stored side carries no secret, as it is never shown back, so any typed text makes the
  // editors differ.
  SetupValues stored{.clientId = "c", .sso = {.issuer = "https://id.example", .clientId = "bi"}};
  // The starting point: equal values disable the button, so each result below comes from the one
  // member changed.
  EXPECT_TRUE(SetupSetDisabled(stored, stored));
  SetupValues typed = stored;
  typed.sso.secret = "s";
  EXPECT_FALSE(SetupSetDisabled(stored, typed));
  SetupValues cleared = stored;
  cleared.sso.clearSecret = true;
  EXPECT_FALSE(SetupSetDisabled(stored, cleared));
}

}  // namespace
}  // namespace tessarine::desktop
