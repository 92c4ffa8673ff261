// The update check: the latest published version from the maker's web server, shown in a
// small window with a button to the product page.
#include <curl/curl.h>

#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "core/open_url.hpp"
#include "desktop/logic.hpp"
#include "desktop/look.hpp"
#include "desktop/shell.hpp"

namespace tessarine::desktop {

namespace {

size_t appendBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

}  // namespace

namespace {

LookupFailure failureOf(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return LookupFailure::kTimedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return LookupFailure::kInsecure;
    default:
      return LookupFailure::kUnreachable;
  }
}

}  // namespace

// fetchLatestVersion: GET the version endpoint (redirects followed) and validate the record.
// Both the connection and the whole request have a time limit: a server that accepts and
// never answers must not keep the check (and its menu item) waiting for minutes.
std::expected<AppVersion, LookupError> fetchLatestVersion() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const std::string& url = shell().versionEndpoint;
  std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) {
    return std::unexpected(
        DescribeLookupFailure(LookupFailure::kUnreachable, "curl: cannot start a transfer"));
  }
  CURL* h = handle.get();
  std::string body;
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(shell().updateConnectTimeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(shell().updateTimeout.count()));
  // The record is fetched over HTTPS only: a redirect may not downgrade it.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  if (!shell().versionCAFile.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, shell().versionCAFile.c_str());
  }
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  std::string why = error[0] != '\0' ? error : curl_easy_strerror(rc);
  if (rc != CURLE_OK && status == 0) {
    return std::unexpected(DescribeLookupFailure(failureOf(rc), why));  // transport error
  }
  if (status == 404) {
    log::Printf("ostrelle version not found at {}", url);
    return std::unexpected(DescribeLookupFailure(LookupFailure::kNotFound, ""));
  }
  if (rc != CURLE_OK) {
    // The answer started but its body could not be read.
    log::Printf("Error parsing tessarine desktop latest version info {}", why);
    return std::unexpected(DescribeLookupFailure(
        rc == CURLE_OPERATION_TIMEDOUT ? LookupFailure::kTimedOut : LookupFailure::kUnreadable,
        why));
  }
  auto record = validateVersion(body);
  if (!record) {
    return std::unexpected(DescribeLookupFailure(LookupFailure::kUnreadable, record.error()));
  }
  return *record;
}

namespace {

struct updatesUI {
  std::unique_ptr<Window> window;
  const Image* appIcon = nullptr;
  UpdateView view;
  Column column{.place = Column::Place::kTop};
};

void drawUpdates(updatesUI& ui) {
  Window& w = *ui.window;
  BeginColumn(ui.column);
  InsetGap(w, Inset::kRow);
  // The icon at 0.1 dp per image pixel (about 102 dp for the 1024-pixel picture).
  if (!ui.appIcon->empty()) CenteredImage(w, *ui.appIcon, ui.appIcon->width * 0.1f);
  InsetGap(w, Inset::kRow);
  CenteredLabel(w, ui.view.message, w.fonts().body, Inset::kRow);
  if (!ui.view.detail.empty()) CenteredLabel(w, ui.view.detail, w.fonts().small, Inset::kNone);
  InsetGap(w, Inset::kRow);
  if (!ui.view.buttonLabel.empty()) {
    ImGui::SetCursorPosX((ImGui::GetWindowWidth() - ButtonWidth(w, ui.view.buttonLabel)) / 2);
    bool pressed = Button(w, ui.view.buttonLabel, {.enabled = !ui.view.buttonDisabled});
    if (!ui.view.buttonDisabled && EnterPressed()) pressed = true;
    if (pressed) core::OpenURL(ProductPage());
  }
  if (w.EscapePressed()) w.Close();
  InsetGap(w, Inset::kRow);
  EndColumn(w, ui.column);
}

}  // namespace

void LaunchUpdates() {
  updatesUI ui;
  ui.appIcon = &shell().AppImage;
  // The window opens at once and says so while the lookup runs on a task of its own.
  ui.view = CheckingView();
  auto opened = newWindow({.title = std::string(kUpdatesTitle),
                         .width = 800,
                         .height = 240,
                         .minWidth = 800,
                         .minHeight = 240,
                         .maxWidth = 800,
                         .maxHeight = 240,
                         .decorated = true});
  if (!opened) {
    log::Println(opened.error());
    return;
  }
  ui.window = std::move(*opened);
  Window* window = ui.window.get();
  std::thread lookup([&ui, window] {
    UpdateView view = MakeUpdateView(core::Version(), fetchLatestVersion(), ProductPage());
    window->RunOnEventThread([&ui, view = std::move(view)] { ui.view = view; });
  });
  auto ran = RunLoop(*ui.window, [&] { drawUpdates(ui); });
  // The lookup ends within its time limit; the window it reports to outlives it.
  lookup.join();
  if (!ran) log::Println(ran.error());
}

}  // namespace tessarine::desktop
