/*
 * Turns the process arguments into a CommandLine and carries out the one-shot actions it names. An
 * Options value declares the parser and every option; a fresh one is built both for parsing and
 * for the help text, so the two always describe the same option set. parseCommandLine settles the
 * action by priority: help, then version, then autostart or diagnostics, which exclude each other;
 * with none of these the action stays RunClient. runCommand then does that job, maps any exception
 * to exit code 1 and an invalid line to 2.
 */
#include "app/command_line.h"

#include "app/diagnostics.h"
#include "build_info.h"
#include "build_settings.h"
#include "core/errors.h"
#include "core/log.h"
#include "platform/autostart.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QUrl>

#include <cstdio>

namespace norvane {
namespace {

// The parser and its options, declared once for parsing and for the help text.
struct Options {
    QCommandLineParser parser;
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help and exit.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Show the version and exit.")};
    // The value named "on|off" is only a hint in the help text; parseCommandLine checks it.
    QCommandLineOption autostart{QStringLiteral("autostart"),
                                 QStringLiteral("Start Norvane VPN when you log in (on), or no "
                                                "longer (off), and exit."),
                                 QStringLiteral("on|off")};
    QCommandLineOption diagnostics{
        QStringLiteral("diagnostics"),
        QStringLiteral("Write what support needs to FILE (version, platform, helper state, the "
                       "recent log; no secrets) and exit."),
        QStringLiteral("FILE")};
    // Still parsed like any option; the flag set in the constructor only hides it from the help
    // text.
    QCommandLineOption noTunnel{QStringLiteral("no-tunnel"),
                                QStringLiteral("Demo mode: never connect or change the network.")};
    QCommandLineOption accountService{
        QStringLiteral("account-service"),
        QStringLiteral("Development build: use the account service at URL (its public-IP echo "
                       "at URL/ip)."),
        QStringLiteral("URL")};

    Options() {
        parser.setApplicationDescription(QStringLiteral("Norvane VPN, a WireGuard VPN client."));
        noTunnel.setFlags(QCommandLineOption::HiddenFromHelp);
        // Help and version are ordinary options here, so parse() only records them and runCommand
        // decides what to print.
        parser.addOptions({help, version, autostart, diagnostics, noTunnel});
        // A release build does not know the option at all.
        if (settings::kDeveloperOptions) parser.addOption(accountService);
    }
};

// Every other field keeps its default, so an Invalid result carries nothing but the message.
CommandLine invalid(const QString& error) {
    CommandLine result;
    result.action = CommandLine::Action::Invalid;
    result.error = error;
    return result;
}

// Flushes at once so the text is out before the caller returns its exit code.
void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
    Options options;
    // Fails on an unknown option or a missing option value, with the parser's own message as the
    // error.
    if (!options.parser.parse(arguments)) return invalid(options.parser.errorText());
    // The first argument is taken as the program name, so any further bare word is rejected; only
    // the first is named.
    if (!options.parser.positionalArguments().isEmpty()) {
        return invalid(QStringLiteral("Unexpected argument: %1")
                           .arg(options.parser.positionalArguments().constFirst()));
    }
    CommandLine result;
    // Recorded whatever the action; only RunClient uses it.
    result.noTunnel = options.parser.isSet(options.noTunnel);
    if (settings::kDeveloperOptions && options.parser.isSet(options.accountService)) {
        result.accountService = options.parser.value(options.accountService);
        const QUrl url(result.accountService, QUrl::StrictMode);
        const bool web =
            url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
        if (!url.isValid() || !web || url.host().isEmpty() || !url.path().isEmpty() ||
            url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty()) {
            return invalid(QStringLiteral("--account-service takes an origin such as "
                                          "https://192.0.2.130:8443, not \"%1\".")
                               .arg(result.accountService));
        }
    }
    // Help wins over every other action: "--help --autostart bogus" shows help without checking
    // the value.
    if (options.parser.isSet(options.help)) {
        result.action = CommandLine::Action::ShowHelp;
        return result;
    }
    if (options.parser.isSet(options.version)) {
        result.action = CommandLine::Action::ShowVersion;
        return result;
    }
    const bool autostart = options.parser.isSet(options.autostart);
    const bool diagnostics = options.parser.isSet(options.diagnostics);
    if (autostart && diagnostics) {
        return invalid(QStringLiteral("Give --autostart or --diagnostics, not both."));
    }
    if (autostart) {
        const QString value = options.parser.value(options.autostart);
        // Only the exact lowercase words pass; "ON" or "yes" is rejected.
        if (value != QLatin1String("on") && value != QLatin1String("off")) {
            return invalid(QStringLiteral("--autostart takes on or off, not \"%1\".").arg(value));
        }
        result.action = CommandLine::Action::SetAutostart;
        result.autostart = value == QLatin1String("on");
    } else if (diagnostics) {
        result.action = CommandLine::Action::WriteDiagnostics;
        result.diagnosticsFile = options.parser.value(options.diagnostics);
        // An explicitly empty value, as in --diagnostics=, reaches here.
        if (result.diagnosticsFile.isEmpty()) {
            return invalid(QStringLiteral("--diagnostics needs a file name."));
        }
    }
    return result;
}

int runCommand(const CommandLine& commandLine) {
    try {
        switch (commandLine.action) {
            case CommandLine::Action::RunClient:
                break;
            case CommandLine::Action::ShowHelp:
                // A new Options gives the same option set that was parsed, the development option
                // included only in development builds.
                print(stdout, Options().parser.helpText().trimmed());
                return 0;
            case CommandLine::Action::ShowVersion:
                print(stdout, QStringLiteral("norvane %1").arg(QLatin1String(build::kVersion)));
                return 0;
            case CommandLine::Action::SetAutostart:
                // The running executable's own path, so the entry starts this binary.
                setAutostart(commandLine.autostart, QCoreApplication::applicationFilePath());
                print(stdout, commandLine.autostart
                                  ? QStringLiteral("Norvane VPN starts at login.")
                                  : QStringLiteral("Norvane VPN no longer starts at login."));
                return 0;
            case CommandLine::Action::WriteDiagnostics: {
                // Read once so the report's log-file field and its log lines name the same file.
                const QString logPath = defaultLogFilePath();
                writeDiagnostics(commandLine.diagnosticsFile,
                                 diagnosticsReport(privilegedHelperState(), logPath,
                                                   recentLogLines(logPath, kDiagnosticsLogLines)));
                print(stdout,
                      QStringLiteral("Diagnostics written to %1").arg(commandLine.diagnosticsFile));
                return 0;
            }
            case CommandLine::Action::Invalid:
                // The specific error first, then the general usage line.
                print(stderr, commandLine.error);
                print(stderr, QString::fromLatin1(kUsageLine));
                return 2;
        }
    } catch (const std::exception& error) {
        print(stderr, errorText(error));
        return 1;
    }
    // Reached only by RunClient, which does nothing here.
    return 0;
}

}  // namespace norvane
