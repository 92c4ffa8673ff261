// tessarine-desktop: the product. Production mode, local accounts, schema migration at start,
// HTTPS on localhost:4443 with the local certificate authority, and the tray with its windows
// when a display is present.
#include <chrono>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "app/hooks.hpp"
#include "app/single_instance.hpp"
#include "app/tls_listen.hpp"
#include "core/log.hpp"
#include "core/open_url.hpp"
#include "core/settings.hpp"
#include "core/settings_table.hpp"
#include "desktop/app_image.hpp"
#include "desktop/dialog_process.hpp"
#include "desktop/native.hpp"
#include "desktop/port_holder.hpp"
#include "desktop/shell.hpp"
#include "schema/snapshots.hpp"

#ifndef TESSARINE_VERSION_ENDPOINT
#define TESSARINE_VERSION_ENDPOINT ""
#endif

namespace {
// Where the desktop product always serves (HTTPS on the loopback name, fixed port).
constexpr const char* kServiceURL = "https://localhost:4443";
}  // namespace

int main(int argc, char** argv) {
  using namespace tessarine;
  // A dialog process started by the running product: one dialog, nothing of the service.
  if (argc > 1 && std::string(argv[1]) == desktop::kNativeDialogFlag) {
    return desktop::RunNativeDialog(argc, argv);
  }
  core::Settings settings;
  settings.LoadFromEnvironment(core::Environment::FromProcess(), core::SettingProduct::kDesktop);
  // The desktop layer's start-up: fixed overrides of the settings, and its hooks.
  settings.ProductionMode = true;
  settings.LocalUsersAllowed = true;
  settings.AppName = "Tessarine Desktop";
  // One product per configuration folder: a second start sends the person to the running
  // one and ends, before it touches the database or the certificate store.
  std::optional<app::InstanceLock> instance;
  try {
    instance.emplace(app::InstanceLock::Take(settings.ConfigDir));
  } catch (const std::exception& e) {
    log::Fatal(e.what());
  }
  if (instance->outcome() == app::InstanceLock::Outcome::kAlreadyRunning) {
    log::Printf("{} already runs for {}: opening it in the browser", settings.AppName,
                settings.ConfigDir.string());
    core::OpenURL(kServiceURL);
    desktop::NotifyNow(settings.AppName + " is already running",
                       "It is open in your browser at " + std::string(kServiceURL) + ".");
    return 0;
  }
  desktop::Image appImage = desktop::DecodeICNS(desktop::EmbeddedIcon());

  app::StartupHooks hooks;
  app::InstallDataHooks(hooks);
  hooks.TLSListenHook = app::TLSListenHook;
  // The fixed port held by another program: the person is told what holds it; another
  // instance of this product (of another configuration folder) is opened instead.
  hooks.PortTakenHook = [&settings](const std::string& address, const std::string& err) {
    std::string port = address.substr(address.rfind(':') + 1);
    auto holder = desktop::FindPortHolder(std::stoi(port));
    std::string who = desktop::DescribePortHolder(holder);
    if (holder && desktop::IsProductProcess(*holder)) {
      log::Printf("port {} is taken by another {}, {}: opening it in the browser", port,
                  settings.AppName, who);
      core::OpenURL(kServiceURL);
      desktop::NotifyNow(settings.AppName + " is already running",
                         "Another " + settings.AppName + ", " + who + ", serves " +
                             kServiceURL + "; it is open in your browser.");
      return 0;
    }
    log::Printf("cannot serve on {}: port {} is taken by {} ({})", address, port, who, err);
    desktop::NotifyNow(settings.AppName + " cannot start",
                       "Port " + port + " is taken by " + who + ". Quit it and start " +
                           settings.AppName + " again.");
    return 1;
  };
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
  // Quit while a scheduled snapshot is being written: the snapshot ends first, else its
  // connection would keep the database's -wal after the process.
  hooks.BeforeCloseHook = [] { desktop::StopBackupSchedule(); };
  hooks.RunDesktopHook = [&settings, &hooks,
                         appImage = std::move(appImage)](app::Runtime& rt) mutable {
    std::string address = rt.ServiceURL.substr(rt.ServiceURL.find("://") + 3);
    std::string endpoint = core::TextSetting(settings.env, "TESSARINE_VERSION_URL");
    if (endpoint.empty()) endpoint = TESSARINE_VERSION_ENDPOINT;
    if (endpoint.empty()) endpoint = settings.WebDomain + "/tessarine_desktop/version.json";
    desktop::RunDesktop(desktop::Shell{
        .settings = settings,
        .db = rt.db,
        .ServiceURL = rt.ServiceURL,
        .waitForService =
            [address] { return app::WaitForListener(address, std::chrono::seconds(30)); },
        .launchAddress = [&rt] { return rt.SetupAddress ? rt.SetupAddress() : std::string(); },
        .webDomain = settings.WebDomain,
        .versionEndpoint = endpoint,
        .versionCAFile = core::TextSetting(settings.env, "TESSARINE_VERSION_CA_FILE"),
        .updateConnectTimeout = std::chrono::milliseconds(
            core::WholeSetting(settings.env, "TESSARINE_UPDATE_CONNECT_TIMEOUT_MS")),
        .updateTimeout = std::chrono::milliseconds(
            core::WholeSetting(settings.env, "TESSARINE_UPDATE_TIMEOUT_MS")),
        .migrate = [&hooks, &rt] {
          if (hooks.SchemaMigrateHook) hooks.SchemaMigrateHook(rt);
        },
        .backupDay = schema::BackupDay(settings.env),
        .AppImage = std::move(appImage),
    });
  };
  return app::run(argc, argv, hooks, settings);
}
