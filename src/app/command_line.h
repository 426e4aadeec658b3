#pragma once

#include <QString>
#include <QStringList>

namespace norvane {

// What the command line asks for. Without options the client starts its window and tray; every
// other action does one job and exits without starting the user interface.
struct CommandLine {
    enum class Action { RunClient, ShowHelp, ShowVersion, SetAutostart, WriteDiagnostics, Invalid };

    Action action = Action::RunClient;
    bool autostart = false;   // SetAutostart: on (true) or off
    QString diagnosticsFile;  // WriteDiagnostics: where the report goes
    bool noTunnel = false;    // RunClient: the demo mode (useDemoMode)
    QString accountService;   // RunClient: another account service (development builds only)
    QString error;            // Invalid: what is wrong, for the user
};

inline constexpr char kUsageLine[] =
    "Usage: norvane [--autostart on|off] [--diagnostics FILE] [--help] [--version]";

// Reads `arguments` (the program first, as in argv). Needs no application object, so that the
// caller can choose which one to make.
CommandLine parseCommandLine(const QStringList& arguments);

// Does the job of any action but RunClient and answers the process's exit code: 0 when done,
// 1 when the job failed (the reason on standard error), 2 for an invalid command line (its error
// and the usage line on standard error). Needs a QCoreApplication.
int runCommand(const CommandLine& commandLine);

}  // namespace norvane
