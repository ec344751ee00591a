/*
 * Turns a command line or a -batch statement into an `EngineCall` and derives the invented results
 * of its cases. Both input forms end in `call_from`, so they share one set of rules for counts and
 * file lists, and faults in either surface as `UsageError`. `figures_for` then computes a case's
 * figures from the call and the case number alone, with no clock, random source or stored state,
 * so equal inputs repeat exactly. The text functions format those same figures for the console and
 * the result file, which keeps the two in agreement.
 */
#include "tools/standin_engine/standin.h"

#include <QFileInfo>
#include <cmath>

#include "core/support/pyformat.h"

namespace standin {

const char* const BANNER =
    "Vantrel stand-in engine: not the COM engine; it computes no COM, its figures are made up "
    "from its inputs.";

namespace {

// Comparing with the number printed back admits only the plain form: "3" passes, while "03", "+3"
// and " 3" are refused although `toInt` can read them.
int parse_count(const QString& text, const char* what) {
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < 0 || text != QString::number(n)) {
        throw UsageError(std::string("invalid ") + what + ": '" + text.toStdString() + "'");
    }
    return n;
}

// The two counts decide where each list starts, so they are parsed before the files are sliced.
// With counts 1 and 2, `want` is 7: item 4 is the FEXT file, items 5 and 6 are the NEXT files, and
// an eighth argument, if present, is the noise file. A ninth is an error.
EngineCall call_from(const QStringList& a) {
    if (a.size() < 4) throw UsageError("Not enough input arguments.");
    EngineCall c;
    c.workbook = a[0];
    c.num_fext = parse_count(a[1], "num_fext");
    c.num_next = parse_count(a[2], "num_next");
    c.thru = a[3];
    const qsizetype want = 4 + c.num_fext + c.num_next;
    if (a.size() < want) throw UsageError("Not enough input arguments.");
    if (a.size() > want + 1) throw UsageError("Too many input arguments.");
    c.fext = a.mid(4, c.num_fext);
    c.next = a.mid(4 + c.num_fext, c.num_next);
    if (a.size() == want + 1) c.noise = a.back();
    return c;
}

// Halves go away from zero: 1.23456 becomes 12345.6, then 12346, then 1.2346.
double round4(double v) { return std::round(v * 10000.0) / 10000.0; }

// Reads the statement left to right; every mismatch is a parse error.
class Cursor {
public:
    explicit Cursor(const QString& s) : s_(s) {}
    // Near the end `mid` returns a shorter text, which cannot match, so a statement that is cut
    // off fails here too.
    void expect(const QString& lit) {
        if (s_.mid(i_, lit.size()) != lit) fail();
        i_ += lit.size();
    }
    bool peek(const QString& lit) const { return s_.mid(i_, lit.size()) == lit; }
    // A quote closes the text unless another follows directly: 'it''s' yields it's. If the text
    // ends before a closing quote, parsing fails.
    QString literal() {
        if (i_ >= s_.size() || s_[i_] != QLatin1Char('\'')) fail();
        ++i_;
        QString out;
        for (;;) {
            if (i_ >= s_.size()) fail();
            const QChar c = s_[i_++];
            if (c == QLatin1Char('\'')) {
                if (i_ < s_.size() && s_[i_] == QLatin1Char('\'')) {
                    out += QLatin1Char('\'');
                    ++i_;
                    continue;
                }
                return out;
            }
            out += c;
        }
    }
    // Returns the digits as text, without judging the value; "007" passes here and is refused
    // later by `parse_count`. The limit of 128 is needed because `isDigit` also accepts digits of
    // other scripts.
    QString number() {
        const qsizetype start = i_;
        while (i_ < s_.size() && s_[i_].isDigit() && s_[i_].unicode() < 128) ++i_;
        if (i_ == start) fail();
        return s_.mid(start, i_ - start);
    }
    QString identifier() {
        const qsizetype start = i_;
        auto letter = [](QChar c) {
            return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
        };
        if (i_ >= s_.size() || !letter(s_[i_])) fail();
        while (i_ < s_.size() && (letter(s_[i_]) || (s_[i_] >= QLatin1Char('0') && s_[i_] <= QLatin1Char('9')) ||
                                  s_[i_] == QLatin1Char('_')))
            ++i_;
        return s_.mid(start, i_ - start);
    }
    bool at_end() const { return i_ == s_.size(); }
    // The offset is counted from 0, the message from 1.
    [[noreturn]] void fail() const {
        throw UsageError("Error: Invalid expression. Check for missing or extra characters "
                         "(at position " + std::to_string(i_ + 1) + ").");
    }

private:
    // Held by reference, so the statement must outlive the cursor.
    const QString& s_;
    qsizetype i_ = 0;
};

// The cast to unsigned char keeps bytes above 127 from being sign-extended, which would change the
// hash where char is signed. The multiplication wraps at 32 bits by design of the algorithm.
std::uint32_t fnv1a(const QByteArray& b) {
    std::uint32_t h = 2166136261u;
    for (char c : b) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

QString f4(double v) { return support::format_fixed(v, 4); }

}  // namespace

EngineCall parse_engine_args(const QStringList& args) { return call_from(args); }

// Syntax is checked through to the end before `call_from` compares the counts with the files, so a
// malformed statement reports a position even when its counts are wrong as well.
BatchStatement parse_batch_statement(const QString& statement) {
    Cursor c(statement);
    BatchStatement b;
    c.expect(QStringLiteral("addpath("));
    b.addpath = c.literal();
    c.expect(QStringLiteral("); cd("));
    b.cd = c.literal();
    c.expect(QStringLiteral("); "));
    b.function = c.identifier();
    c.expect(QStringLiteral("("));
    QStringList args;
    // workbook, two bare counts, then texts only
    args << c.literal();
    c.expect(QStringLiteral(", "));
    args << c.number();
    c.expect(QStringLiteral(", "));
    args << c.number();
    // A separator commits to another text: after ", " anything but a quoted literal is an error.
    while (c.peek(QStringLiteral(", "))) {
        c.expect(QStringLiteral(", "));
        args << c.literal();
    }
    c.expect(QStringLiteral("); exit"));
    if (!c.at_end()) c.fail();
    b.text_args = args;
    b.call = call_from(args);
    return b;
}

// The order of the assignments matters: COM uses the rounded IL, and VEO and VEC use the rounded
// COM. With u = 0.5, one FEXT, one NEXT and no noise, IL is 16, COM is 8 - 4 - 0.3 - 0.5 = 3.2,
// VEO is 18.8 and VEC is 9.2.
CaseFigures figures_for(const EngineCall& call, int case_number) {
    // The folder is left out of the key, so moving the thru file keeps its figures, while renaming
    // it changes them.
    const QString key = QFileInfo(call.thru).fileName() + QLatin1Char('#') + QString::number(case_number);
    const double u = static_cast<double>(fnv1a(key.toUtf8()) % 10000u) / 10000.0;
    CaseFigures f;
    f.il_db = round4(12.0 + 8.0 * u);
    f.com_db = round4(8.0 - 0.25 * f.il_db - 0.3 * call.num_fext - 0.5 * call.num_next -
                      (call.noise ? 0.2 : 0.0));
    f.erl_db = round4(9.0 + 6.0 * u);
    // The floor takes effect once COM falls below -1.5.
    f.veo_mv = round4(std::max(0.0, 6.0 + 4.0 * f.com_db));
    f.vec_db = round4(14.0 - 1.5 * f.com_db);
    f.a_s_mv = round4(350.0 + 100.0 * u);
    f.der = 1e-5;
    f.sigma_bn_v = round4(0.0003 + 0.0001 * u);  // rounds to 0.0003 or 0.0004
    f.run_time_min = round4(0.05 + 0.01 * case_number);
    return f;
}

// The limits are inclusive and each verdict stands alone: a COM of 2 fails its own limit of 3, yet
// EH is 14 and VEC is 11, which both pass. The DER line is fixed text and does not read `der`.
QStringList case_output_lines(const CaseFigures& f, int case_number, int case_total) {
    auto verdict = [](bool pass) { return pass ? QStringLiteral("PASS") : QStringLiteral("FAIL"); };
    return {
        QStringLiteral("Case %1 of %2").arg(case_number).arg(case_total),
        QStringLiteral("Die to die loss = ") + f4(f.il_db) + QStringLiteral(" dB"),
        QStringLiteral("ERL = ") + f4(f.erl_db) + QStringLiteral(" dB (min)"),
        QStringLiteral("A_s = ") + f4(f.a_s_mv) + QStringLiteral(" mV"),
        QStringLiteral("EH = ") + f4(f.veo_mv) + QStringLiteral(" mV"),
        QStringLiteral("VEC = ") + f4(f.vec_db) + QStringLiteral(" dB"),
        QStringLiteral("DER = 1e-05 at COM threshold"),
        QStringLiteral("COM = ") + f4(f.com_db) + QStringLiteral(" dB"),
        verdict(f.com_db >= 3.0) + QStringLiteral(" ... COM = ") + f4(f.com_db) + QStringLiteral(" dB"),
        verdict(f.erl_db >= 10.5) + QStringLiteral(" ... ERL = ") + f4(f.erl_db) + QStringLiteral(" dB"),
        verdict(f.veo_mv >= 10.0) + QStringLiteral(" ... EH = ") + f4(f.veo_mv) + QStringLiteral(" mV"),
        verdict(f.vec_db <= 12.0) + QStringLiteral(" ... VEC = ") + f4(f.vec_db) + QStringLiteral(" dB"),
        QStringLiteral("run time = ") + f4(f.run_time_min) + QStringLiteral(" min"),
    };
}

// Headers and values are matched by position alone, so a new column must go to the same place in
// both lists.
QString case_csv_text(const CaseFigures& f, int case_number, const EngineCall& call) {
    const QStringList headers{QStringLiteral("case"),     QStringLiteral("COM_dB"),
                              QStringLiteral("ERL"),      QStringLiteral("VEO_mV"),
                              QStringLiteral("VEC_dB"),   QStringLiteral("DER_thresh"),
                              QStringLiteral("fitted_IL_dB_at_Fnq"), QStringLiteral("rtmin"),
                              QStringLiteral("sigma_bn"), QStringLiteral("A_s_mV"),
                              QStringLiteral("thru_file"), QStringLiteral("engine")};
    // Fields are not quoted, so a comma in the file name would shift the columns after it;
    // "a,b.s4p" is written as "a b.s4p".
    const QStringList values{QString::number(case_number), f4(f.com_db), f4(f.erl_db), f4(f.veo_mv),
                             f4(f.vec_db), QStringLiteral("1e-05"), f4(f.il_db), f4(f.run_time_min),
                             f4(f.sigma_bn_v), f4(f.a_s_mv),
                             QFileInfo(call.thru).fileName().replace(QLatin1Char(','), QLatin1Char(' ')),
                             QStringLiteral("stand-in")};
    return headers.join(QLatin1Char(',')) + QLatin1Char('\n') + values.join(QLatin1Char(',')) + QLatin1Char('\n');
}

}  // namespace standin
