// tessarine-desktop: the product. Production mode, local accounts, schema migration at start
// and HTTPS on localhost:4443 with the local certificate authority.
#include <string>

#include "app/app.hpp"
#include "app/hooks.hpp"
#include "app/tls_listen.hpp"
#include "core/log.hpp"
#include "core/settings.hpp"

int main(int argc, char** argv) {
  using namespace tessarine;
  core::Settings settings;
  settings.LoadFromEnvironment(core::Environment::FromProcess());
  // The desktop layer's start-up: fixed overrides of the settings, and its hooks.
  settings.ProductionMode = true;
  settings.LocalUsersAllowed = true;
  settings.AppName = "Tessarine Desktop";
  app::StartupHooks hooks;
  app::InstallDataHooks(hooks);
  hooks.TLSListenHook = app::TLSListenHook;
  // The tray and windows are not part of this build: say so once, then serve until a stop
  // signal arrives.
  bool display =
      !settings.env.Get("DISPLAY").empty() || !settings.env.Get("WAYLAND_DISPLAY").empty();
  hooks.AfterInitHook = [migrate = hooks.AfterInitHook, display](app::Runtime& rt) {
    migrate(rt);
    log::Println(display ? "tray not available in this build: serving until SIGTERM or SIGINT"
                         : "no display: running without the tray, serving until SIGTERM or SIGINT");
  };
  return app::run(argc, argv, hooks, settings);
}
