// The dialog process: the parent starts its own executable with an argument vector and reads
// the answer from a pipe; the child shows one GTK dialog, transient for the parent's window,
// sized and placed inside the work area, and writes the answer.
#include "desktop/dialog_process.hpp"

#include <fcntl.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <map>

#include "core/log.hpp"

extern char** environ;

namespace tessarine::desktop {

// ---- the child ----

namespace {

constexpr int kAnswerFd = 3;

gboolean presentOnSignal(gpointer data) {
  gtk_window_present(GTK_WINDOW(data));
  return G_SOURCE_CONTINUE;
}

// The monitor the parent window lies on (else the primary one): its work area, the screen
// without panels and docks.
GdkRectangle workArea(GdkDisplay* display, GdkWindow* parent) {
  GdkMonitor* monitor = parent ? gdk_display_get_monitor_at_window(display, parent) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 1024, 768};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

struct Placement {
  GtkWindow* dialog;
  int x, y, width, height;
};

gboolean applyPlacement(gpointer data) {
  auto* p = static_cast<Placement*>(data);
  if (p->width > 0) gtk_window_resize(p->dialog, p->width, p->height);
  gtk_window_move(p->dialog, p->x, p->y);
  delete p;
  return G_SOURCE_REMOVE;
}

// Sizes the dialog to fit the work area with a margin and centres it there; made transient for
// the parent, so that it stays above the window it belongs to. A file chooser sets its own
// remembered size when it is shown: the size is applied once it is on screen.
void place(GtkWindow* dialog, GdkWindow* parent, bool fileChooser) {
  GdkRectangle area = workArea(gtk_widget_get_display(GTK_WIDGET(dialog)), parent);
  constexpr int kMargin = 48;
  int width = 0, height = 0;
  gtk_widget_realize(GTK_WIDGET(dialog));
  if (parent) gdk_window_set_transient_for(gtk_widget_get_window(GTK_WIDGET(dialog)), parent);
  if (fileChooser) {
    width = std::min(760, area.width - kMargin);
    height = std::min(520, area.height - kMargin);
    gtk_window_set_default_size(dialog, width, height);
  } else {
    GtkRequisition natural;
    gtk_widget_get_preferred_size(GTK_WIDGET(dialog), nullptr, &natural);
    width = std::min(natural.width, area.width - kMargin);
    height = std::min(natural.height, area.height - kMargin);
  }
  auto* p = new Placement{dialog, area.x + std::max(0, (area.width - width) / 2),
                          area.y + std::max(0, (area.height - height) / 2),
                          fileChooser ? width : 0, height};
  gtk_window_move(dialog, p->x, p->y);
  gtk_widget_show(GTK_WIDGET(dialog));
  g_idle_add(applyPlacement, p);
}

GtkWidget* fileDialog(GtkFileChooserAction action, const char* title, const char* accept) {
  return gtk_file_chooser_dialog_new(title, nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                     accept, GTK_RESPONSE_ACCEPT, nullptr);
}

void addFilter(GtkFileChooser* chooser, const char* name, const char* pattern) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, name);
  gtk_file_filter_add_pattern(filter, pattern);
  gtk_file_chooser_add_filter(chooser, filter);
}

// Once the folder is read, GTK's open dialog puts its list's cursor on the first file. When
// that file goes (the backup schedule's rotation deletes the oldest snapshot), the list moves
// its cursor to the next row and selects it, and a selection in the list replaces what the
// location field holds: a typed path would silently become another snapshot. Asking for a
// file that is not there instead leaves the list without cursor or selection, so only the
// person's own click or key in the list chooses a row.
void leaveNothingSelected(GtkFileChooser* chooser, const std::string& folder) {
  gchar* absent = g_build_filename(folder.c_str(), "\x01 nothing selected", nullptr);
  if (!g_file_test(absent, G_FILE_TEST_EXISTS)) gtk_file_chooser_select_filename(chooser, absent);
  g_free(absent);
}

bool writeAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

int RunNativeDialog(int argc, char** argv) {
  // The dialog belongs to the product: it ends when the product does.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() == 1) return 1;
  std::vector<std::string> args(argv + 2, argv + argc);
  if (args.size() < 5) return 64;
  const std::string& kind = args[0];
  unsigned long parentId = std::strtoul(args[1].c_str(), nullptr, 10);
  const std::string& title = args[2];
  const std::string& folder = args[3];
  const std::string& text = args[4];
  std::string detail = args.size() > 5 ? args[5] : "";
  if (!gtk_init_check(nullptr, nullptr)) return 2;

  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* parent = nullptr;
  if (parentId != 0 && GDK_IS_X11_DISPLAY(display)) {
    parent = gdk_x11_window_foreign_new_for_display(display, parentId);
  }
  GtkWidget* dialog = nullptr;
  bool chooser = kind == "save" || kind == "open";
  std::string start = !folder.empty() && g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)
                          ? folder
                          : std::string(g_get_home_dir());
  if (kind == "save") {
    dialog = fileDialog(GTK_FILE_CHOOSER_ACTION_SAVE, title.c_str(), "_Save");
    GtkFileChooser* c = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(c, TRUE);
    gtk_file_chooser_set_current_folder(c, start.c_str());
    gtk_file_chooser_set_current_name(c, text.c_str());
  } else if (kind == "open") {
    dialog = fileDialog(GTK_FILE_CHOOSER_ACTION_OPEN, title.c_str(), "_Open");
    GtkFileChooser* c = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_current_folder(c, start.c_str());
    leaveNothingSelected(c, start);
    addFilter(c, "Snapshots (*.db)", "*.db");
    addFilter(c, "All files", "*");
  } else if (kind == "confirm") {
    dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                    GTK_BUTTONS_NONE, "%s", text.c_str());
    if (!detail.empty()) {
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
    }
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, folder.c_str(),
                           GTK_RESPONSE_ACCEPT, nullptr);
    // Replacing data is never the default: Return or Escape keep it.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  } else {
    return 64;
  }
  place(GTK_WINDOW(dialog), parent, chooser);
  // The tray's item, clicked while the dialog is open, brings it forward.
  g_unix_signal_add(SIGUSR1, presentOnSignal, dialog);
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  std::string answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (chooser) {
      if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        answer = name;
        g_free(name);
      }
    } else {
      answer = "yes";
    }
  }
  // A window manager's close (GTK_RESPONSE_DELETE_EVENT) answers nothing: declined.
  gtk_widget_destroy(dialog);
  if (parent) g_object_unref(parent);
  if (!answer.empty()) writeAll(kAnswerFd, answer + std::string(1, '\0'));
  ::close(kAnswerFd);
  return 0;
}

// ---- the parent ----

namespace {

std::mutex gChildrenMutex;
std::map<pid_t, unsigned long> gChildren;  // dialog processes running now, by parent window

std::string describeStatus(int status) {
  if (WIFSIGNALED(status)) return fmt::format("signal {}", WTERMSIG(status));
  return fmt::format("status {}", WEXITSTATUS(status));
}

}  // namespace

DialogAnswer AskInDialogProcess(const std::vector<std::string>& args) {
  DialogAnswer out;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    out.error = fmt::format("cannot start the dialog: pipe: {}", std::strerror(errno));
    return out;
  }
  std::vector<std::string> argvText{"tessarine-desktop", kNativeDialogFlag};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argvPtrs;
  for (auto& a : argvText) argvPtrs.push_back(a.data());
  argvPtrs.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kAnswerFd);
  // Nothing else of the service (its listening socket, database files, the instance lock) is
  // held by the dialog.
  posix_spawn_file_actions_addclosefrom_np(&actions, kAnswerFd + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGUSR1, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // The running executable itself, also when its file was replaced by an upgrade meanwhile.
  int rc = ::posix_spawn(&pid, "/proc/self/exe", &actions, &attr, argvPtrs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    out.error = fmt::format("cannot start the dialog: {}", std::strerror(rc));
    log::Println(out.error);
    return out;
  }
  {
    std::lock_guard lock(gChildrenMutex);
    gChildren[pid] = args.size() > 1 ? std::strtoul(args[1].c_str(), nullptr, 10) : 0;
  }
  std::string bytes;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buf, size_t(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(gChildrenMutex);
    gChildren.erase(pid);
  }
  // Only a whole answer counts: it ends with its NUL byte.
  if (!bytes.empty() && bytes.back() == '\0') {
    out.answered = true;
    out.text = bytes.substr(0, bytes.find('\0'));
    return out;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return out;  // declined
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) {
    out.error = "the dialog could not open the display";
    log::Println(out.error);
    return out;
  }
  log::Printf("the dialog \"{}\" ended without an answer ({}): taken as cancelled",
              args.size() > 2 ? args[2] : "", describeStatus(status));
  return out;
}

void PresentDialogProcesses() {
  std::lock_guard lock(gChildrenMutex);
  for (const auto& [pid, parent] : gChildren) ::kill(pid, SIGUSR1);
}

void EndDialogProcessesOf(unsigned long parent) {
  std::lock_guard lock(gChildrenMutex);
  for (const auto& [pid, of] : gChildren) {
    if (of == parent) ::kill(pid, SIGTERM);
  }
}

}  // namespace tessarine::desktop
