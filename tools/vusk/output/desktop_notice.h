// A failure of a command the desktop runs (a double-click, Extract here)
// shown where its user looks: a notification, else a dialog. Its stderr,
// which only the file manager's log sees, keeps the lines as ever.
#pragma once

#include <string>

namespace vusk::cli {

// Whether this run's failure is to be shown on the desktop: a graphical
// session (a display or a session bus), and a command the desktop runs
// (`desktopCommand`) whose stderr is no terminal. VUSK_NOTIFY=0 turns it
// off, 1 on for any command.
bool DesktopNoticeWanted(bool desktopCommand);

// Shows `summary` and `body` through the freedesktop notification service
// (notify-send, else gdbus), else in a dialog (zenity, else kdialog) left
// running on its own. False when none of them could show it.
bool ShowOnDesktop(const std::string& summary, const std::string& body);

enum class Chosen { kFolder, kCancelled, kFailed };
// Asks for a folder in the desktop's folder dialog (zenity, else kdialog;
// kdialog first in a KDE session), starting in `start`; `reason` says why
// none could be asked.
Chosen ChooseFolder(const std::string& title, const std::string& start,
                    std::string* folder, std::string* reason);

}  // namespace vusk::cli
