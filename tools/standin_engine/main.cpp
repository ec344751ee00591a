// The stand-in engine's program: mode A takes the engine's argument list, mode B
// takes "-batch" and one MATLAB statement. With VANTREL_STANDIN_SCENARIO naming
// a scenario file, it follows that file instead (see scenario.h); otherwise it
// does what the engine does, with made-up figures.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/standin_engine/scenario.h"
#include "tools/standin_engine/standin.h"

namespace {

QString engine_function_file(const QString& dir, const QString& fn) {
    return QDir(dir).filePath(fn + QStringLiteral(".m"));
}

// Mode B as MATLAB would run it: add the folder, change into the other one,
// call the function if the path holds it.
int prepare_mode_b(const QString& statement, standin::EngineCall& call) {
    standin::BatchStatement b;
    try {
        b = standin::parse_batch_statement(statement);
    } catch (const standin::UsageError& e) {
        standin::write_err(std::string(e.what()) + "\n");
        return 1;
    }
    if (!QFileInfo(b.addpath).isDir()) {
        standin::write_err("Warning: Name is nonexistent or not a directory: " + b.addpath.toStdString() + "\n");
    }
    if (!QDir::setCurrent(b.cd)) {
        standin::write_err("Error using cd\nCannot CD to " + b.cd.toStdString() +
                           " (Name is nonexistent or not a directory).\n");
        return 1;
    }
    if (!QFileInfo(engine_function_file(b.addpath, b.function)).isFile() &&
        !QFileInfo(engine_function_file(QDir::currentPath(), b.function)).isFile()) {
        standin::write_err("Undefined function '" + b.function.toStdString() +
                           "' for input arguments of type 'char'.\n");
        return 1;
    }
    call = b.call;
    return 0;
}

}  // namespace


int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);

    standin::EngineCall call;
    bool have_call = false;
    int prep = 0;
    if (!args.isEmpty() && args[0] == QStringLiteral("-batch")) {
        if (args.size() != 2) {
            standin::write_err("usage: -batch \"<statement>\"\n");
            prep = 1;
        } else {
            prep = prepare_mode_b(args[1], call);
            have_call = prep == 0;
        }
    } else {
        try {
            call = standin::parse_engine_args(args);
            have_call = true;
        } catch (const standin::UsageError& e) {
            standin::write_err(std::string(e.what()) +
                               "\nusage: engine <workbook> <num_fext> <num_next> <thru> [fext...] [next...] [noise]\n");
            prep = 2;
        }
    }

    const QString scenario = qEnvironmentVariable("VANTREL_STANDIN_SCENARIO");
    if (!scenario.isEmpty()) {
        return standin::run_scenario(scenario, argc, argv, have_call ? &call : nullptr);
    }
    if (!have_call) return prep;
    return standin::run_engine(call);
}
