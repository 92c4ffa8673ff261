// tessarine-server: the service without the desktop layer, plain HTTP on PORT or 4442.
#include "app/app.hpp"
#include "app/hooks.hpp"
#include "core/settings.hpp"

int main(int argc, char** argv) {
  using namespace tessarine;
  core::Settings settings;
  settings.LoadFromEnvironment(core::Environment::FromProcess());
  app::StartupHooks hooks;
  app::InstallDataHooks(hooks, db::DbSource::kEnvironment);
  return app::run(argc, argv, hooks, settings);
}
