// tessarine-desktop: the product. Production mode, local accounts, schema migration at start,
// HTTPS on localhost:4443 with the local certificate authority, and the tray with its windows
// when a display is present.
#include <string>

#include "app/app.hpp"
#include "app/hooks.hpp"
#include "app/tls_listen.hpp"
#include "core/log.hpp"
#include "core/settings.hpp"
#include "desktop/app_image.hpp"
#include "desktop/shell.hpp"

#ifndef TESSARINE_VERSION_ENDPOINT
#define TESSARINE_VERSION_ENDPOINT ""
#endif

int main(int argc, char** argv) {
  using namespace tessarine;
  core::Settings settings;
  settings.LoadFromEnvironment(core::Environment::FromProcess());
  // The desktop layer's start-up: fixed overrides of the settings, and its hooks.
  settings.ProductionMode = true;
  settings.LocalUsersAllowed = true;
  settings.AppName = "Tessarine Desktop";
  desktop::Image appImage = desktop::DecodeICNS(desktop::EmbeddedIcon());

  app::StartupHooks hooks;
  app::InstallDataHooks(hooks);
  hooks.TLSListenHook = app::TLSListenHook;
  bool display =
      !settings.env.Get("DISPLAY").empty() || !settings.env.Get("WAYLAND_DISPLAY").empty();
  if (!display) {
    hooks.AfterInitHook = [migrate = hooks.AfterInitHook](app::Runtime& rt) {
      migrate(rt);
      log::Println("no display: running without the tray, serving until SIGTERM or SIGINT");
    };
    return app::run(argc, argv, hooks, settings);
  }

  desktop::PrepareEnvironment();  // before the entry starts any thread
  hooks.RunDesktopHook = [&settings, appImage = std::move(appImage)](app::Runtime& rt) mutable {
    std::string address = rt.ServiceURL.substr(rt.ServiceURL.find("://") + 3);
    std::string endpoint = settings.env.Get("TESSARINE_VERSION_URL");
    if (endpoint.empty()) endpoint = TESSARINE_VERSION_ENDPOINT;
    if (endpoint.empty()) endpoint = settings.WebDomain + "/tessarine_desktop/version.json";
    desktop::RunDesktop(desktop::Shell{
        .settings = settings,
        .db = rt.db,
        .ServiceURL = rt.ServiceURL,
        .waitForService =
            [address] { return app::WaitForListener(address, std::chrono::seconds(30)); },
        .webDomain = settings.WebDomain,
        .versionEndpoint = endpoint,
        .versionCAFile = settings.env.Get("TESSARINE_VERSION_CA_FILE"),
        .AppImage = std::move(appImage),
    });
  };
  return app::run(argc, argv, hooks, settings);
}
