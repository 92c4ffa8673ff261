// The root certificate window: why the root certificate is needed, and a copy of it saved
// where the user chooses. The first outcome closes the window.
#include <fstream>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "desktop/dialog_process.hpp"
#include "desktop/logic.hpp"
#include "desktop/look.hpp"
#include "desktop/native.hpp"
#include "desktop/shell.hpp"

namespace tessarine::desktop {

namespace {

// The explanation, read on first use and kept; a failed read is tried again next time.
std::mutex gHelpMutex;
std::string gHelp;  // guarded by gHelpMutex

// Returns a copy made under the lock, so the caller keeps its text without holding the mutex.
std::string helpText() {
  std::lock_guard lock(gHelpMutex);
  if (gHelp.empty()) gHelp = ResourceText("root_certificates.txt");
  return gHelp;
}

// Lives on the stack of LaunchRootCertsDownload, so the detached download is given only a
// SaveDialog and the shared queue, never a reference to this.
struct certsUI {
  std::unique_ptr<Window> window;
  Document help;
  Column column;
};

// One download: the chosen file receives the root certificate byte for byte.
void downloadTask(SaveDialog dialog, std::shared_ptr<OutcomeQueue> results) {
  auto chosen = dialog.CreateFile("tessarine_root_cert.pem");
  if (!chosen) {
    if (chosen.error() != SaveDialog::kCancelled) {
      Notify("Root certificate not saved", chosen.error());
    }
    // A cancelled dialog is an outcome too: it closes the window, only without a notification.
    results->Put(chosen.error());
    return;
  }
  std::string source = shell().settings.RootCertPath.Get();
  std::ifstream in(source, std::ios::binary);
  std::string outcome;
  // An unset path also lands here, and the message then names root-ca-cert.pem in its place.
  if (source.empty() || !in) {
    outcome = "open " + (source.empty() ? std::string("root-ca-cert.pem") : source) +
              ": the root certificate is not available yet";
  } else {
    char buffer[16384];
    while (in) {
      in.read(buffer, sizeof buffer);
      // The last read usually comes up short and fails the stream, yet its bytes still count:
      // 20000 bytes arrive as 16384, then 3616, and the loop ends after writing both.
      std::streamsize n = in.gcount();
      if (n > 0 && std::fwrite(buffer, 1, size_t(n), chosen->file.get()) != size_t(n)) {
        outcome = "write " + chosen->path.string() + " failed";
        break;
      }
    }
    // Tests bad() rather than fail(), because reaching the end of the file sets the fail bit as
    // well.
    if (outcome.empty() && in.bad()) outcome = "read " + source + " failed";
  }
  // Closing flushes buffered bytes, so a full disk may show only here. release() keeps the
  // destructor from closing the file a second time; an earlier error is kept over this one.
  if (std::fclose(chosen->file.release()) != 0 && outcome.empty()) {
    outcome = "close " + chosen->path.string() + " failed";
  }
  if (outcome.empty()) {
    Notify("Root certificate saved", chosen->path.string());
  } else {
    Notify("Root certificate not saved", outcome);
  }
  results->Put(outcome);
}

void drawCerts(certsUI& ui, const std::shared_ptr<OutcomeQueue>& results) {
  Window& w = *ui.window;
  float dp = w.dp();
  BeginColumn(ui.column);
  InsetGap(w, Inset::kRow);
  ImGui::SetCursorPosX(kInsetH * dp);
  BeginBorder(w);
  float width = ImGui::GetWindowWidth() - 2 * kInsetH * dp - 2 * kBorderInset * dp;
  ReadOnlyText("##help", ui.help, "Root Certificates Download", ImVec2(width, 270 * dp));
  EndBorder(w);
  InsetGap(w, Inset::kRow);
  InsetGap(w, Inset::kRow);
  ImGui::SetCursorPosX((ImGui::GetWindowWidth() - ButtonWidth(w, "Download")) / 2);
  bool download = Button(w, "Download") || EnterPressed();
  InsetGap(w, Inset::kRow);
  EndColumn(w, ui.column);
  // Runs on its own thread because the dialog blocks its caller, which would freeze drawing. The
  // copied shared_ptr keeps the queue alive if the window closes first.
  if (download) std::thread(downloadTask, SaveDialog(w), results).detach();
  if (w.EscapePressed()) w.Close();
}

}  // namespace

void LaunchRootCertsDownload() {
  certsUI ui;
  auto opened = newWindow({.title = std::string(kRootCertsTitle),
                         .width = 800,
                         .height = 400,
                         .minWidth = 800,
                         .minHeight = 400,
                         .maxWidth = 800,
                         .maxHeight = 400,
                         .decorated = true});
  if (!opened) {
    log::Println(opened.error());
    return;
  }
  ui.window = std::move(*opened);
  ui.help.text = helpText();
  auto results = std::make_shared<OutcomeQueue>();
  Window& window = *ui.window;
  std::thread closer([&window, results] {
    results->Take();
    window.Close();
  });
  unsigned long parentId = window.NativeId();
  auto ran = RunLoop(window, [&] { drawCerts(ui, results); });
  // The window went first (closed or ended from outside): a dialog of its goes with it.
  if (results->Put("window closed")) EndDialogProcessesOf(parentId);
  closer.join();
  if (!ran) log::Println(ran.error());
}

}  // namespace tessarine::desktop
