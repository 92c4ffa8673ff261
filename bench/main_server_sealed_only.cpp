// tessarine-server-sealed-only: tessarine-server whose guards take identity and role from the
// sealed session alone, as they did before sessions followed the account. The baseline that
// bench/identity_lov_wrk.sh measures the per-request account check against. Never shipped.
#include <memory>

#include "app/app.hpp"
#include "app/hooks.hpp"
#include "core/settings.hpp"
#include "identity/account_check.hpp"

namespace {

using namespace tessarine;

class SealedSessionOnly final : public identity::AccountCheck {
 public:
  core::SessionUser Current(db::Database&, const identity::Session& session) const override {
    return session.User;
  }
  std::optional<core::SessionUser> Known(const identity::Session& session) const override {
    return session.User;
  }
};

}  // namespace

int main(int argc, char** argv) {
  core::Settings settings;
  settings.LoadFromEnvironment(core::Environment::FromProcess());
  app::StartupHooks hooks;
  app::InstallDataHooks(hooks, db::DbSource::kEnvironment);
  hooks.AccountCheckHook = [](const core::Settings&) {
    return std::make_unique<SealedSessionOnly>();
  };
  return app::run(argc, argv, hooks, settings);
}
