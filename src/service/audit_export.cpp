// The streamed export of the audit trail: one thread per running export reads the pages and
// hands their lines to the connection as it drains.
#include "service/audit_export.hpp"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "api/pipeline.hpp"
#include "core/log.hpp"
#include "domain/scope.hpp"

namespace tessarine::service {

namespace {
// Pieces handed to the connection and not yet known to be written.
constexpr size_t kPiecesAhead = 2;
}  // namespace

struct AuditExports::Core {
  Core(db::Database& d, Options o) : db(d), options(o) {}

  db::Database& db;
  const Options options;
  // One lock for the registry and the state of every export: exports are few, and their
  // threads spend their time in the database or waiting for their client.
  std::mutex mutex;
  std::condition_variable wake;
  // guarded by mutex:
  bool stopping = false;
  size_t alive = 0;
  Counts counts;
  struct Runner {
    std::thread thread;
    bool done = false;
  };
  std::list<Runner> runners;

  // Joins the runners that are done. Called with `lock` held; releases it while joining.
  void reap(std::unique_lock<std::mutex>& lock) {
    std::list<Runner> done;
    for (auto it = runners.begin(); it != runners.end();) {
      auto next = std::next(it);
      if (it->done) done.splice(done.end(), runners, it);
      it = next;
    }
    lock.unlock();
    for (auto& r : done) r.thread.join();
    lock.lock();
  }
};

namespace {

using Core = AuditExports::Core;

class Export final : public http::StreamSource, public std::enable_shared_from_this<Export> {
 public:
  Export(std::shared_ptr<Core> core, core::SessionUser user, domain::audit::Filter filter,
         domain::audit::Page first)
      : core_(std::move(core)),
        user_(std::move(user)),
        filter_(std::move(filter)),
        first_(std::move(first)) {}
  ~Export() override {
    std::lock_guard lock(core_->mutex);
    --core_->alive;
    core_->counts.running = core_->alive;
  }

  void Opened(std::shared_ptr<http::StreamWriter> writer) override {
    std::unique_lock lock(core_->mutex);
    writer_ = writer;
    if (core_->stopping) {
      lock.unlock();
      writer->Abort();
      return;
    }
    core_->reap(lock);
    auto& runner = core_->runners.emplace_back();
    auto self = shared_from_this();
    try {
      runner.thread = std::thread([self, &runner] { self->run(runner); });
    } catch (const std::system_error& e) {
      core_->runners.pop_back();
      lock.unlock();
      log::Printf("audit export not started: {}", e.what());
      writer->Abort();
    }
  }

  void Ended() override {
    std::lock_guard lock(core_->mutex);
    ended_ = true;
    core_->wake.notify_all();
  }

  void Drained() override {
    std::lock_guard lock(core_->mutex);
    ahead_ = 0;
    aheadBytes_ = 0;
    core_->wake.notify_all();
  }

 private:
  enum class Step { kGoOn, kStop };

  void run(Core::Runner& runner) {
    Step step = Step::kGoOn;
    try {
      domain::Scope scope = domain::Scope::For(core_->db, &user_);
      domain::audit::Page page = std::move(first_);
      for (;;) {
        step = sendPage(page);
        if (step == Step::kStop || page.Next.empty()) break;
        std::string cursor = std::move(page.Next);
        page = domain::audit::List(scope, filter_, cursor, core_->options.pageEvents);
        std::lock_guard lock(core_->mutex);
        ++core_->counts.pagesRead;
        core_->counts.largestPage = std::max(core_->counts.largestPage, page.Events.size());
      }
      if (step == Step::kGoOn) writer_->Close();
    } catch (const std::exception& e) {
      log::Printf("audit export stopped: {}", e.what());
      writer_->Abort();
    }
    std::lock_guard lock(core_->mutex);
    runner.done = true;
  }

  // Encodes `page` and hands it on piece by piece, each once the connection has room.
  Step sendPage(domain::audit::Page& page) {
    std::string lines;
    for (const auto& e : page.Events) {
      lines += api::EncodeJSON(domain::audit::ToJSON(e));
      lines += '\n';
    }
    page.Events.clear();
    size_t at = 0;
    while (at < lines.size()) {
      size_t end = std::min(lines.size(), at + kExportPieceBytes);
      // A piece ends at a line's end, so that a client reading as it comes sees whole lines.
      size_t nl = lines.find('\n', end - 1);
      end = nl == std::string::npos ? lines.size() : nl + 1;
      std::string piece = lines.substr(at, end - at);
      {
        std::unique_lock lock(core_->mutex);
        core_->wake.wait(lock, [&] { return ended_ || core_->stopping || ahead_ < kPiecesAhead; });
        if (ended_) return Step::kStop;
        if (core_->stopping) {
          lock.unlock();
          writer_->Abort();
          return Step::kStop;
        }
        ++ahead_;
        aheadBytes_ += piece.size();
        core_->counts.mostHeldBytes =
            std::max(core_->counts.mostHeldBytes, lines.size() - end + aheadBytes_);
      }
      if (!writer_->Send(std::move(piece))) return Step::kStop;
      at = end;
    }
    return Step::kGoOn;
  }

  const std::shared_ptr<Core> core_;
  const core::SessionUser user_;
  const domain::audit::Filter filter_;
  domain::audit::Page first_;  // handed to the thread
  // guarded by core_->mutex:
  std::shared_ptr<http::StreamWriter> writer_;  // set by Opened, before the thread starts
  bool ended_ = false;
  size_t ahead_ = 0;       // pieces handed on since the connection last drained
  size_t aheadBytes_ = 0;  // and their bytes
};

}  // namespace

AuditExports::AuditExports(db::Database& db, Options options)
    : core_(std::make_shared<Core>(db, options)) {}

AuditExports::~AuditExports() {
  std::list<Core::Runner> runners;
  {
    std::lock_guard lock(core_->mutex);
    core_->stopping = true;
    core_->wake.notify_all();
    runners = std::move(core_->runners);
  }
  for (auto& r : runners) r.thread.join();
}

std::shared_ptr<http::StreamSource> AuditExports::Start(core::SessionUser user,
                                                        domain::audit::Filter filter,
                                                        domain::audit::Page first) {
  {
    std::unique_lock lock(core_->mutex);
    if (core_->stopping || core_->alive >= core_->options.maxOpen) return nullptr;
    ++core_->alive;
    core_->counts.running = core_->alive;
    core_->counts.largestPage = std::max(core_->counts.largestPage, first.Events.size());
  }
  return std::make_shared<Export>(core_, std::move(user), std::move(filter), std::move(first));
}

size_t AuditExports::PageEvents() const { return core_->options.pageEvents; }

AuditExports::Counts AuditExports::Stats() const {
  std::lock_guard lock(core_->mutex);
  return core_->counts;
}

}  // namespace tessarine::service
