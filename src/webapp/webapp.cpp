// Index page, static files and the app-init record.
#include "webapp/webapp.hpp"

#include <algorithm>

#include "core/embedded.hpp"
#include "core/settings_table.hpp"
#include "core/util.hpp"
#include "domain/users.hpp"
#include "http/content_coding.hpp"
#include "identity/oidc.hpp"
#include "identity/session_cookie.hpp"
#include "webapp/security_headers.hpp"

namespace tessarine::webapp {

AppInitDefaults Oinit(core::Settings& settings) {
  std::string lib = core::TextSetting(settings.env, "OSTRELLE_LIB");
  settings.LibraryURL.Set(lib.empty() ? settings.DefaultLibraryURL : lib);
  std::string designer = core::TextSetting(settings.env, "OSTRELLE_DESIGNER_LIB");
  settings.DesignerLibraryURL.Set(designer.empty() ? settings.DefaultDesignerURL : designer);
  identity::OidcConfig oidc = identity::OidcConfigFrom(settings);
  return AppInitDefaults{settings.ProductionMode,
                         settings.TestMode ? true : settings.LocalUsersAllowed,
                         domain::LocalSignUpAllowed(settings),
                         oidc.Enabled() ? oidc.Name : std::string()};
}

namespace {

// A weak validator of a page's text (FNV-1a, 64 bits): the page changes with the build and
// with the library address, and the tag with it.
std::string pageTag(std::string_view text) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return "W/\"" + core::HexEncode(std::string_view(reinterpret_cast<const char*>(&h), sizeof h)) +
         "\"";
}

}  // namespace

WebApp::WebApp(const core::Settings& settings, const identity::Guards& guards,
               std::string indexPage, std::chrono::system_clock::time_point startTime)
    : settings_(settings),
      guards_(guards),
      indexPage_(std::move(indexPage)),
      indexTag_(pageTag(indexPage_)),
      files_(embedded::Dist(), startTime, embedded::DistEncoded()) {
  const embedded::EmbeddedFile* page = embedded::Find(embedded::Dist(), "index.html");
  if (page == nullptr || page->data != indexPage_) return;
  auto variant = [&](std::string_view name) {
    const embedded::EmbeddedFile* v = embedded::Find(embedded::DistEncoded(), name);
    return v != nullptr && v->data.size() < page->data.size() ? v->data : std::string_view();
  };
  indexGzip_ = variant("index.html.gz");
  indexBrotli_ = variant("index.html.br");
}


void WebApp::indexPageHandler(http::Request& req, http::Response& res) const {
  res.status = 200;
  res.headers.Set("Content-Type", "text/html; charset=utf-8");
  // The page may come compressed: caches must key on Accept-Encoding.
  res.headers.Set("Vary", "Accept-Encoding");
  // The page names the current build's scripts: browsers ask every time, and are told
  // "not modified" while it is the same.
  res.headers.Set("Cache-Control", "no-cache, max-age=0");
  std::string lib = settings_.LibraryURL.Get();
  const std::string& def = settings_.DefaultLibraryURL;
  if (lib == def || def.empty()) {
    res.headers.Set("ETag", indexTag_);
    if (http::IfNoneMatchHas(req, indexTag_)) {
      res.status = 304;
      res.headers.Remove("Content-Type");
      return;
    }
    res.staticBody = indexPage_;
    res.hasStaticBody = true;
    std::string_view accept = req.headers.Get("Accept-Encoding");
    if (accept.empty()) return;
    http::Coding coding = http::ChooseCoding(accept, !indexGzip_.empty(), !indexBrotli_.empty());
    if (coding == http::Coding::kIdentity) return;
    res.staticBody = coding == http::Coding::kBrotli ? indexBrotli_ : indexGzip_;
    res.headers.Set("Content-Encoding", std::string(http::CodingName(coding)));
    return;
  }
  std::string page;
  page.reserve(indexPage_.size());
  size_t pos = 0;
  while (true) {
    size_t hit = indexPage_.find(def, pos);
    if (hit == std::string::npos) break;
    page.append(indexPage_, pos, hit - pos);
    page += EscapeHTMLAttribute(lib);  // the address stands in attribute values
    pos = hit + def.size();
  }
  page.append(indexPage_, pos);
  std::string tag = pageTag(page);
  res.headers.Set("ETag", tag);
  if (http::IfNoneMatchHas(req, tag)) {
    res.status = 304;
    res.headers.Remove("Content-Type");
    return;
  }
  res.body = std::move(page);
}

bool IsClientFileType(std::string_view ext) {
  // client/served-types.json, the list the client's build checks dist/ against, as the
  // build passes it: "html,js,…".
  std::string_view types = TESSARINE_CLIENT_FILE_TYPES;
  while (!types.empty()) {
    size_t comma = types.find(',');
    if (types.substr(0, comma) == ext) return true;
    if (comma == std::string_view::npos) break;
    types.remove_prefix(comma + 1);
  }
  return false;
}

void WebApp::staticFileHandler(http::Request& req, http::Response& res) const {
  std::string_view path = req.path;
  // The text after the last dot, when there is a dot.
  size_t dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
  if (dot == std::string_view::npos || !IsClientFileType(ext)) path = "/";
  // The file server sets the caching headers: a year for fingerprinted assets, revalidation
  // for the rest.
  files_.Serve(path, req, res);
}

api::Result WebApp::AppInitHandler(http::Response& res, http::Request& req) const {
  api::Json record = api::Json::object();
  record["production"] = defaults_.production;
  record["localusers"] = defaults_.localusers;
  record["signup"] = defaults_.signup;
  record["gloptions"] = api::Json{{"client_id", settings_.GoogleClientId.Get()},
                                  {"login_uri", "/oauth2/redirect/google"},
                                  {"itp_support", true},
                                  {"use_fedcm_for_prompt", true}};
  // Single sign-on through an OpenID Connect provider: the button's label and address.
  record["oidc"] = defaults_.oidcName.empty() ? api::Json()
                                              : api::Json{{"name", defaults_.oidcName},
                                                          {"login_uri", "/oauth2/oidc/login"}};
  api::Json lib = api::Json::object();
  if (auto v = settings_.LibraryURL.Get(); !v.empty()) lib["lib"] = v;
  if (auto v = settings_.DesignerLibraryURL.Get(); !v.empty()) lib["designer_lib"] = v;
  record["ostrelle"] = std::move(lib);
  core::SessionUser user;
  try {
    // A session whose account is gone, inactive or logged out shows no user.
    user = guards_.CurrentUser(req);
  } catch (const std::exception&) {
    user = core::SessionUser();
    // The browser forgets a session that no longer admits anyone.
    if (req.Cookie("zqv_session")) identity::SessionSealer::ClearSession(res);
  }
  record["user"] = core::ToJSON(user);
  return api::Result::Value(std::move(record));
}

}  // namespace tessarine::webapp
