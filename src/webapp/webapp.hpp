// Hosting of the web client: the index page with the library URL substituted, every other
// client file from the embedded dist tree, and the app-init record.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "api/pipeline.hpp"
#include "core/settings.hpp"
#include "http/router.hpp"
#include "http/static_files.hpp"
#include "identity/guards.hpp"

namespace tessarine::webapp {

// The flags (and the single sign-on label) copied into every app-init record, fixed once by
// Oinit.
struct AppInitDefaults {
  bool production = false;
  bool localusers = false;
  // Whether a person may create a local account here: the landing offers sign-up only then.
  bool signup = false;
  // The label of the OpenID Connect sign-in button; empty when no provider is configured.
  std::string oidcName;
};

// Fixes LibraryURL / DesignerLibraryURL from OSTRELLE_LIB / OSTRELLE_DESIGNER_LIB (else the
// defaults) and returns the app-init defaults ("localusers" is true in test mode, "signup"
// where local sign-up is allowed).
AppInitDefaults Oinit(core::Settings& settings);

// Whether a path whose last "."-piece is `ext` names a client file ("js", "css", "ico", …);
// any other path is a route of the client and gets the index page. The client's build
// (client/vite.config.ts, SERVED_EXTENSIONS) refuses any other file type in dist/.
bool IsClientFileType(std::string_view ext);

class WebApp {
 public:
  // `indexPage` is the text of dist/index.html; `startTime` the fixed modification time.
  // `guards` tell the signed-in user as the account is now.
  WebApp(const core::Settings& settings, const identity::Guards& guards,
         std::string indexPage, std::chrono::system_clock::time_point startTime);

  void SetDefaults(AppInitDefaults d) { defaults_ = d; }

  // GET "/": the page, with every occurrence of the default library URL replaced by the
  // current LibraryURL when that differs; "no-cache" with a weak ETag of the page sent, 304
  // for a matching If-None-Match.
  void indexPageHandler(http::Request& req, http::Response& res) const;
  // GET "/*": client files (caching headers: see http::StaticFileServer::Serve); paths whose
  // last "."-piece is not a client file type (IsClientFileType) get the index page as stored.
  void staticFileHandler(http::Request& req, http::Response& res) const;
  // GET "/view/api/app/init".
  api::Result AppInitHandler(http::Response& res, http::Request& req) const;

 private:
  const core::Settings& settings_;
  const identity::Guards& guards_;
  std::string indexPage_;
  std::string indexTag_;  // ETag of indexPage_ as stored
  // The build's compressed variants of the index page (empty when it has none, or when the
  // page read at start is not the embedded one): sent for "/" while the page is unchanged.
  std::string_view indexGzip_, indexBrotli_;
  http::StaticFileServer files_;
  AppInitDefaults defaults_;
};

}  // namespace tessarine::webapp
