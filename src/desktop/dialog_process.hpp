// The native dialogs (save, open, a yes-or-no question) in a child process of the product's
// own executable, so that a dialog whose display connection is lost (xkill, a force-quit)
// ends that child only and never the service. The child reports its answer on a pipe.
#pragma once

#include <string>
#include <vector>

namespace tessarine::desktop {

// The first argument that makes the executable show one dialog instead of starting the
// product: tessarine-desktop --native-dialog <kind> <parent X id> <title> <folder> <text>
// [<detail>]. kind: "save" (text: the proposed name; the answer is the chosen path), "open"
// (the answer is the chosen path), "confirm" (the folder's place holds the label of the button
// that agrees; text and detail: the question; the answer is "yes").
inline constexpr const char* kNativeDialogFlag = "--native-dialog";

// The child's side: shows the dialog the arguments after the flag describe, writes the answer
// followed by a NUL byte on file descriptor 3 and returns the process's exit status (0 also
// when the person declined or closed the dialog; 2 when no display could be opened).
int RunNativeDialog(int argc, char** argv);

struct DialogAnswer {
  bool answered = false;  // false: declined, closed, or the dialog process ended without one
  std::string text;       // the path, or "yes"
  std::string error;      // the dialog could not be shown at all (answered is false)
};

// The parent's side: starts the dialog process with `args` (after the flag) and waits for its
// answer. A dialog ended from outside (its connection killed) counts as declined and is
// logged. Thread-safe; blocks the caller only.
DialogAnswer AskInDialogProcess(const std::vector<std::string>& args);

// Brings every dialog process's window to the front.
void PresentDialogProcesses();
// Ends the dialog processes whose dialogs belong to the window `parent` (an X window id):
// their window is gone, so their question has nobody to answer to. Their callers get a cancel.
void EndDialogProcessesOf(unsigned long parent);

}  // namespace tessarine::desktop
