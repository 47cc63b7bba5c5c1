// corvane: the desktop program.
#include <QApplication>
#include <QCommandLineParser>
#include <QStringList>

#include <cstdio>
#include <cstring>

#include "app/toolkit/startup.h"
#include "support/version.h"

namespace {

constexpr int kExitUsage = 2;

// Our options; Qt's own (-platform, -style, ...) are taken out of argv by
// QApplication before these are read.
struct CommandLine {
    QCommandLineParser parser;
    QCommandLineOption config{QStringLiteral("config"),
                              QStringLiteral("Read the settings from FILE (else $CORVANE_CONFIG, "
                                             "else the default settings file)."),
                              QStringLiteral("FILE")};
    QCommandLineOption help;
    QCommandLineOption version;

    CommandLine() : help(parser.addHelpOption()), version(parser.addVersionOption()) {
        parser.setApplicationDescription(
            QStringLiteral("Turns a public share link into local files."));
        parser.addOption(config);
    }

    // False, with the message on stderr, for unknown options and arguments.
    bool Parse(const QStringList& arguments) {
        // Qt's own texts are English; the user reads the program's language.
        QString error;
        if (!parser.parse(arguments)) {
            const QStringList unknown = parser.unknownOptionNames();
            const QString text = parser.errorText();
            const QLatin1String missing("Missing value after ");
            if (!unknown.isEmpty())
                error = QStringLiteral("未知的选项 '%1'").arg(unknown.constFirst());
            else if (text.startsWith(missing))
                error = QStringLiteral("选项 %1 缺少值").arg(text.mid(missing.size()).chopped(1));
            else
                error = QStringLiteral("命令行有误 (%1)").arg(text);
        } else if (!parser.positionalArguments().isEmpty()) {
            error =
                QStringLiteral("多余的参数 '%1'").arg(parser.positionalArguments().constFirst());
        }
        if (error.isEmpty()) return true;
        std::fprintf(stderr, "corvane: %s\n运行 'corvane --help' 查看用法。\n",
                     error.toUtf8().constData());
        return false;
    }

    // Prints the help or the version and ends the program when one was asked for.
    void AnswerHelpAndVersion() {
        // addHelpOption also adds --help-all (with Qt's own options).
        if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) parser.showHelp(0);
        if (parser.isSet(version)) parser.showVersion();
    }
};

bool AsksForHelpOrVersion(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        for (const char* name : {"-h", "-?", "--help", "--help-all", "-v", "--version"}) {
            if (std::strcmp(argv[i], name) == 0) return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("corvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));

    // --help and --version answer without a display.
    if (AsksForHelpOrVersion(argc, argv)) {
        QCoreApplication core(argc, argv);
        CommandLine commandLine;
        if (!commandLine.Parse(QCoreApplication::arguments())) return kExitUsage;
        commandLine.AnswerHelpAndVersion();
    }

    // Fractional scale factors as the screen reports them: sharp on high-DPI screens.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);

    CommandLine commandLine;
    if (!commandLine.Parse(QCoreApplication::arguments())) return kExitUsage;
    commandLine.AnswerHelpAndVersion();

    corvane::gui::StartUpOptions options;
    options.configPath = commandLine.parser.value(commandLine.config).toStdString();
    return corvane::gui::RunDesktop(options);
}
