#pragma once
// Scripted behaviour of the stand-in engine for tests. A scenario file holds
// one command per line ("#" starts a comment line); texts take the escapes
// \n \r \t \\ and \xHH:
//   out <text>          writes the text to standard output, nothing added
//   err <text>          the same to standard error
//   line <text>         the text and a line feed to standard output
//   repeat <n> <text>   the text n times to standard output
//   flood <n>           n lines "flood line <i>" to standard output, fast
//   sleep <seconds>
//   csv <path> [mtime]  a result file (a relative path against the working
//                       folder); mtime: seconds since the epoch, or +s / -s from now
//   csv_slow <path> <seconds>  the same result file, written the way a slow
//                       engine writes it: the header row at once, the value
//                       row after that many seconds (the file open meanwhile)
//   engine [n]          the default behaviour (banner, workbook, lines, result files);
//                       with n, only the first n cases of the selection
//   record <path>       argv, working folder and environment into a file, one
//                       "argv|cwd|env <text>" line each (\\ and \n escaped)
//   pidfile <path>      this process's id into a file
//   ignore_term         ignore SIGTERM from here on
//   grandchild <pidfile> start a process that keeps the output open and sleeps
//   hang                sleep until killed, output open
//   hang_print <seconds> <text>  print the text and a line feed at that interval until killed
//   abort               end through abort()
//   exit <code>
// The end of the file ends the program with code 0.

#include <QString>
#include <optional>
#include <string>

#include "tools/standin_engine/standin.h"

namespace standin {

void write_out(const std::string& bytes);
void write_err(const std::string& bytes);

// Decodes the escapes of a scenario text.
std::string unescape(const QString& text);

// The default behaviour; with max_cases, only that many cases of the selection.
int run_engine(const EngineCall& call, std::optional<int> max_cases = std::nullopt);
int run_scenario(const QString& path, int argc, char** argv, const EngineCall* call);

}  // namespace standin
