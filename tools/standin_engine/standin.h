#pragma once
// The stand-in engine: a small program that takes the place of the compiled COM
// engine (mode A) and of MATLAB running the engine script (mode B), so that the
// application can be run and tested where neither is installed. It speaks their
// command-line interface, reads the workbook with the project's own reader,
// prints output lines in the engine's formats and writes one result file per
// selected case. It computes no COM: its figures are made up from the inputs by
// `figures_for` below, and its first output line says so.

#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

namespace standin {

// The engine's arguments: workbook, FEXT and NEXT counts, thru, FEXT files,
// NEXT files and an optional noise file.
struct EngineCall {
    QString workbook;
    int num_fext = 0;
    int num_next = 0;
    QString thru;
    QStringList fext;
    QStringList next;
    std::optional<QString> noise;
};

// A command line or statement that does not parse; `what` is the message to print.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Mode A: the arguments after the program name.
EngineCall parse_engine_args(const QStringList& args);

// Mode B: the statement given to -batch, exactly
//   addpath('<dir>'); cd('<dir>'); <fn>('<workbook>', n, m, '<thru>', ...); exit
// with '' standing for a quote inside a text, separators "; " and ", ".
struct BatchStatement {
    QString addpath;
    QString cd;
    QString function;
    QStringList text_args;  // the engine call's arguments, texts and counts, as written
    EngineCall call;
};
BatchStatement parse_batch_statement(const QString& statement);

// The made-up figures of one case. With u = (FNV-1a 32-bit hash of the UTF-8
// text "<thru file name>#<case number>" modulo 10000) / 10000:
//   IL (fitted_IL_dB_at_Fnq) = 12 + 8u dB
//   COM = 8 - 0.25 IL - 0.3 num_fext - 0.5 num_next - (0.2 with a noise file) dB
//   ERL = 9 + 6u dB, VEO = 6 + 4 COM mV (at least 0), VEC = 14 - 1.5 COM dB,
//   A_s = 350 + 100u mV, DER = 1e-05, sigma_bn = 0.0003 + 0.0001u V,
//   run time = 0.05 + 0.01 * case number min.
// Each figure is rounded to four decimals.
struct CaseFigures {
    double il_db = 0, com_db = 0, erl_db = 0, veo_mv = 0, vec_db = 0, a_s_mv = 0, der = 1e-5,
           sigma_bn_v = 0, run_time_min = 0;
};
CaseFigures figures_for(const EngineCall& call, int case_number);

// The output lines of one case, in the engine's formats (metric lines, verdict
// lines, the run-time line that marks the case finished).
QStringList case_output_lines(const CaseFigures& f, int case_number, int case_total);

// The result file of one case: a header row and a value row.
QString case_csv_text(const CaseFigures& f, int case_number, const EngineCall& call);

// The first output line.
extern const char* const BANNER;

}  // namespace standin
