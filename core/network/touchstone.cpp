#include "core/network/touchstone.h"

#include "core/support/errors.h"
#include "core/support/parallel.h"
#include "core/support/paths.h"
#include "core/support/pyformat.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <thread>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <string_view>

namespace network {

namespace {

using support::InvalidValueError;

enum class Format { RI, MA, DB };
enum class MatrixFormat { Full, Lower, Upper };

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Splits at blanks and tabs; calls f(token) for each.
template <class F>
void for_each_token(std::string_view s, F&& f) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        while (i < n && is_space(s[i])) ++i;
        if (i >= n) break;
        std::size_t j = i;
        while (j < n && !is_space(s[j])) ++j;
        f(s.substr(i, j - i));
        i = j;
    }
}

// Whether a number text that from_chars found out of range is too small for a
// double (rather than too large): the decimal exponent of its first non-zero
// digit is negative.
bool below_range(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    auto digit = [&](std::size_t k) { return k < t.size() && t[k] >= '0' && t[k] <= '9'; };
    long long lead = 0;  // exponent of the first non-zero digit, before the e part
    bool nonzero = false;
    for (; digit(i); ++i) {
        if (nonzero) ++lead;
        else if (t[i] != '0') nonzero = true;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        for (; digit(i); ++i) {
            if (nonzero) continue;
            --lead;
            if (t[i] != '0') nonzero = true;
        }
    }
    long long exp = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
        for (; digit(i); ++i) exp = std::min<long long>(exp * 10 + (t[i] - '0'), 1000000000000LL);  // saturates
    }
    return lead + (negative ? -exp : exp) < 0;
}

enum class NumberFault { None, NotANumber, TooLarge };

// A decimal number; a leading "+" is allowed, inf and nan are not. A value too
// small for a double reads as zero, as every other tool reads it; one too large
// is refused.
NumberFault number_fault(std::string_view tok, double& out) {
    std::string_view t = tok;
    if (!t.empty() && t.front() == '+') {
        t.remove_prefix(1);
        if (!t.empty() && (t.front() == '-' || t.front() == '+')) return NumberFault::NotANumber;
    }
    if (t.empty()) return NumberFault::NotANumber;
    const char c0 = t.front() == '-' && t.size() > 1 ? t[1] : t.front();
    if (!((c0 >= '0' && c0 <= '9') || c0 == '.')) return NumberFault::NotANumber;  // no inf / nan
    auto res = std::from_chars(t.data(), t.data() + t.size(), out, std::chars_format::general);
    if (res.ptr != t.data() + t.size()) return NumberFault::NotANumber;
    if (res.ec == std::errc()) return NumberFault::None;
    if (res.ec != std::errc::result_out_of_range) return NumberFault::NotANumber;
    if (!below_range(t)) return NumberFault::TooLarge;
    out = t.front() == '-' ? -0.0 : 0.0;
    return NumberFault::None;
}

bool parse_number(std::string_view tok, double& out) { return number_fault(tok, out) == NumberFault::None; }

// The number `tok` times 10^shift, rounded once: the exponent is shifted in the
// text, so 1.5 GHz and 1500000000 Hz give the same double.
bool parse_scaled(std::string_view tok, int shift, double& out) {
    if (!parse_number(tok, out)) return false;
    if (shift == 0) return true;
    std::size_t e = tok.find_first_of("eE");
    long long exp = 0;
    std::string_view mant = tok;
    if (e != std::string_view::npos) {
        mant = tok.substr(0, e);
        std::string_view et = tok.substr(e + 1);
        if (!et.empty() && et.front() == '+') et.remove_prefix(1);
        auto r = std::from_chars(et.data(), et.data() + et.size(), exp);
        if (r.ec != std::errc()) return true;  // exponent out of range: keep the plain value
    }
    if (!mant.empty() && mant.front() == '+') mant.remove_prefix(1);
    std::string text(mant);
    text += 'e';
    text += std::to_string(exp + shift);
    return parse_number(text, out);
}

// A token as messages show it: a long one is cut, so that a 10 MB token does
// not make a 10 MB message.
QString shown(std::string_view tok) {
    constexpr std::size_t kShown = 40, kCut = 32;
    if (tok.size() <= kShown) return QString::fromUtf8(tok.data(), static_cast<qsizetype>(tok.size()));
    std::size_t cut = kCut;
    while (cut > 0 && (static_cast<unsigned char>(tok[cut]) & 0xC0) == 0x80) --cut;  // not inside a UTF-8 sequence
    return QString::fromUtf8(tok.data(), static_cast<qsizetype>(cut)) + QStringLiteral("...");
}

QString quoted(std::string_view tok) { return support::repr_text(shown(tok)); }

// "'abc' is not a number" or "'1e400' is too large".
QString number_problem(std::string_view tok) {
    double v = 0;
    return quoted(tok) + (number_fault(tok, v) == NumberFault::TooLarge ? QStringLiteral(" is too large")
                                                                         : QStringLiteral(" is not a number"));
}

// "the frequency '1e300' is too large" (in GHz) or "the frequency 'x' is not a number".
QString frequency_problem(std::string_view tok) {
    double v = 0;
    return QStringLiteral("the frequency ") + (parse_number(tok, v) ? quoted(tok) + QStringLiteral(" is too large") : number_problem(tok));
}

// The largest port count a header may state: one point of more would need more
// than 10^16 values (and n * n stays far inside 64 bits).
constexpr long long kMaxPorts = 100000000;
// Values of one point below which its tables are built whatever the file holds.
constexpr std::uint64_t kSmallPoint = 8192;
// At most this many S values are reserved from an estimate before they are read.
constexpr std::size_t kMaxReserved = 50000000;
// The bytes read from the file at a time.
constexpr std::size_t kBlock = std::size_t{4} << 20;
// A dB magnitude above this is checked for a finite linear magnitude
// (10^(6000/20) is finite, 10^(6200/20) is not).
constexpr double kDbChecked = 6000.0;

class Reader {
public:
    explicit Reader(const QString& path) : path_(path) {}

    Network read() {
        QFile file(path_);
        if (!QFileInfo(path_).isFile()) {
            if (!QFileInfo::exists(path_))
                throw support::FileNotFoundError(QStringLiteral("No such file: ") + support::repr_text(path_));
            throw support::OSError(QStringLiteral("Not a file: ") + support::repr_text(path_));
        }
        if (!file.open(QIODevice::ReadOnly))
            throw support::OSError(QStringLiteral("Cannot read ") + support::repr_text(path_) + QStringLiteral(": ") +
                                   file.errorString());
        file_size_ = file.size();
        ext_ports_ = ports_from_file_name(path_);

        // Lines are taken from blocks of 4 MiB; a line that crosses blocks is carried over.
        // The block is left uninitialised, so a small file touches only the pages it
        // fills; and, being of one size for every file, it stays with the allocator
        // between reads instead of going back to the system and being faulted in
        // anew by the next read (as a block sized to each file does).
        std::string carry;
        const std::unique_ptr<char[]> buf = std::make_unique_for_overwrite<char[]>(kBlock);
        while (!ended_) {
            const qint64 got = file.read(buf.get(), static_cast<qint64>(kBlock));
            if (got < 0)
                throw support::OSError(QStringLiteral("Cannot read ") + support::repr_text(path_) +
                                       QStringLiteral(": ") + file.errorString());
            if (got == 0) break;
            const char* p = buf.get();
            const char* end = p + got;
            while (p < end && !ended_) {
                const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
                if (!nl) {
                    carry.append(p, end);
                    break;
                }
                if (!carry.empty()) {
                    carry.append(p, nl);
                    line(carry);
                    flush_pending();  // its text lives in `carry`
                    carry.clear();
                } else {
                    line(std::string_view(p, static_cast<std::size_t>(nl - p)));
                }
                p = nl + 1;
            }
            flush_pending();  // before the block's buffer is reused
        }
        if (!carry.empty() && !ended_) {
            line(carry);
            flush_pending();
        }
        return finish();
    }

    // "<path>, line <n>", as messages begin.
    QString where(long long line_no = -1) const {
        return path_ + QStringLiteral(", line ") + support::int_text(std::max<long long>(1, line_no < 0 ? line_no_ : line_no));
    }

private:
    [[noreturn]] void fail(const QString& what, long long line_no = -1) const {
        throw InvalidValueError(where(line_no) + QStringLiteral(": ") + what);
    }

    void line(std::string_view raw) {
        ++line_no_;
        line_start_bytes_ = bytes_read_;
        bytes_read_ += static_cast<long long>(raw.size()) + 1;
        line_end_bytes_ = bytes_read_;
        std::string_view s = raw;
        if (line_no_ == 1 && s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);  // a UTF-8 byte-order mark
        if (const std::size_t bang = s.find('!'); bang != std::string_view::npos) s = s.substr(0, bang);
        s = trim(s);
        if (s.empty()) return;
        if (in_info_) {
            if (s.front() == '[' && lower(s).rfind("[end information]", 0) == 0) in_info_ = false;
            return;
        }
        // Data lines of many-port networks are gathered and their numbers parsed
        // on all cores; everything else is taken in order after them.
        if (section_ == Section::Data && nports_ > 2 && s.front() != '#' && s.front() != '[') {
            pending_.push_back({s, line_no_, line_start_bytes_, bytes_read_});
            return;
        }
        flush_pending();
        if (reference_needed_ > 0 && s.front() != '[' && s.front() != '#') {
            reference_values(s);
            return;
        }
        if (s.front() == '#') {
            option_line(s);
            return;
        }
        if (s.front() == '[') {
            keyword(s);
            return;
        }
        data_line(s);
    }

    void option_line(std::string_view s) {
        if (seen_option_) return;  // a second option line is ignored
        if (section_ != Section::Header) fail(QStringLiteral("the option line must come before the data"));
        seen_option_ = true;
        bool expect_r = false;
        for_each_token(s.substr(1), [&](std::string_view tok) {
            const std::string t = lower(tok);
            if (expect_r) {
                option_r_ = reference_impedance(tok);
                expect_r = false;
                return;
            }
            if (t == "hz") unit_shift_ = 0;
            else if (t == "khz") unit_shift_ = 3;
            else if (t == "mhz") unit_shift_ = 6;
            else if (t == "ghz") unit_shift_ = 9;
            else if (t == "ri") format_ = Format::RI;
            else if (t == "ma") format_ = Format::MA;
            else if (t == "db") format_ = Format::DB;
            else if (t == "s") {
            } else if (t == "y" || t == "z" || t == "h" || t == "g") {
                fail(QStringLiteral("the file holds %1 parameters; only S parameters can be read")
                         .arg(QString::fromStdString(std::string(1, static_cast<char>(t[0] - 'a' + 'A')))));
            } else if (t == "r") {
                expect_r = true;
            } else {
                fail(QStringLiteral("unknown option ") + quoted(tok) + QStringLiteral(" in the option line"));
            }
        });
        if (expect_r) fail(QStringLiteral("the option line ends after R without a reference impedance"));
    }

    // A count in a keyword line; whether the file can hold what it promises is
    // checked where the data begins.
    long long keyword_count(std::string_view rest, const char* what) {
        long long v = 0;
        rest = trim(rest);
        auto r = std::from_chars(rest.data(), rest.data() + rest.size(), v);
        const bool whole = r.ptr == rest.data() + rest.size() && !rest.empty() && rest.front() != '-';
        if (whole && r.ec == std::errc::result_out_of_range)
            fail(QStringLiteral("%1 is %2, more than the file can hold").arg(QLatin1String(what), shown(rest)));
        if (!whole || r.ec != std::errc())
            fail(QStringLiteral("%1 needs a whole number, not ").arg(QLatin1String(what)) + quoted(rest));
        return v;
    }

    void keyword(std::string_view s) {
        const std::size_t close = s.find(']');
        if (close == std::string_view::npos) fail(QStringLiteral("a keyword without its closing ]: ") + quoted(s));
        const std::string key = lower(trim(s.substr(1, close - 1)));
        const std::string_view rest = trim(s.substr(close + 1));
        if (key != "version" && !version2_)
            fail(QStringLiteral("the keyword [") + shown(trim(s.substr(1, close - 1))) +
                 QStringLiteral("] needs a [Version] line first"));
        if (section_ == Section::Ended) return;
        if (key == "version") {
            if (version2_ || section_ != Section::Header || seen_option_)
                fail(QStringLiteral("[Version] must be the first line of the file"));
            if (rest != "2.0" && rest != "2.1") fail(QStringLiteral("unsupported Touchstone version ") + quoted(rest));
            version2_ = true;
        } else if (key == "number of ports") {
            header_only(key);
            const long long ports = keyword_count(rest, "[Number of Ports]");
            if (ports < 1) fail(QStringLiteral("[Number of Ports] must be at least 1"));
            if (ports > kMaxPorts)  // no file is large enough for one point of them
                fail(QStringLiteral("[Number of Ports] is %1, more than the file can hold").arg(ports));
            nports_ = static_cast<int>(ports);
            ports_line_ = line_no_;
            if (ext_ports_ > 0 && ext_ports_ != nports_)
                fail(QStringLiteral("[Number of Ports] is %1 but the file name says %2 ports").arg(nports_).arg(ext_ports_));
        } else if (key == "two-port data order") {
            header_only(key);
            const std::string v = lower(rest);
            if (v == "12_21") order_12_21_ = true;
            else if (v == "21_12") order_12_21_ = false;
            else fail(QStringLiteral("[Two-Port Data Order] must be 12_21 or 21_12, not ") + quoted(rest));
            seen_order_ = true;
        } else if (key == "number of frequencies") {
            header_only(key);
            declared_freqs_ = keyword_count(rest, "[Number of Frequencies]");
            if (*declared_freqs_ < 1) fail(QStringLiteral("[Number of Frequencies] must be at least 1"));
            freqs_line_ = line_no_;
        } else if (key == "number of noise frequencies") {
            header_only(key);
            declared_noise_ = keyword_count(rest, "[Number of Noise Frequencies]");
        } else if (key == "reference") {
            header_only(key);
            if (nports_ < 1) fail(QStringLiteral("[Reference] must follow [Number of Ports]"));
            reference_.clear();
            reference_needed_ = nports_;
            reference_line_ = line_no_;
            if (!rest.empty()) reference_values(rest);
        } else if (key == "matrix format") {
            header_only(key);
            const std::string v = lower(rest);
            if (v == "full") matrix_format_ = MatrixFormat::Full;
            else if (v == "lower") matrix_format_ = MatrixFormat::Lower;
            else if (v == "upper") matrix_format_ = MatrixFormat::Upper;
            else fail(QStringLiteral("[Matrix Format] must be Full, Lower or Upper, not ") + quoted(rest));
        } else if (key == "mixed-mode order") {
            header_only(key);
            int count = 0;
            for_each_token(rest, [&](std::string_view) { ++count; });
            if (nports_ > 0 && count != nports_)
                fail(QStringLiteral("[Mixed-Mode Order] lists %1 ports, the file has %2").arg(count).arg(nports_));
        } else if (key == "begin information") {
            in_info_ = true;
        } else if (key == "network data") {
            header_only(key);
            begin_network_data();
        } else if (key == "noise data") {
            if (section_ != Section::Data) fail(QStringLiteral("[Noise Data] must follow the network data"));
            end_point_check();
            if (nports_ != 2) fail(QStringLiteral("only two-port files have noise data"));
            if (!declared_noise_) fail(QStringLiteral("[Noise Data] needs [Number of Noise Frequencies] before it"));
            section_ = Section::Noise;
        } else if (key == "end") {
            if (section_ == Section::Header) fail(QStringLiteral("[End] before [Network Data]"));
            end_point_check();
            section_ = Section::Ended;
            ended_ = true;
        } else {
            fail(QStringLiteral("unknown keyword [") + shown(trim(s.substr(1, close - 1))) +
                 QStringLiteral("]"));
        }
    }

    void header_only(const std::string& key) {
        if (section_ != Section::Header)
            fail(QStringLiteral("[") + QString::fromStdString(key) + QStringLiteral("] cannot come after the network data begins"));
    }

    void reference_values(std::string_view s) {
        for_each_token(s, [&](std::string_view tok) {
            if (reference_needed_ == 0) fail(QStringLiteral("[Reference] has more values than the %1 ports").arg(nports_));
            reference_.push_back(reference_impedance(tok));
            --reference_needed_;
        });
    }

    double reference_impedance(std::string_view tok) {
        double v = 0;
        if (!parse_number(tok, v)) fail(QStringLiteral("the reference impedance ") + number_problem(tok));
        if (!(v > 0)) fail(QStringLiteral("the reference impedance ") + quoted(tok) + QStringLiteral(" is not positive"));
        return v;
    }

    void begin_network_data() {
        if (version2_) {
            if (nports_ < 1) fail(QStringLiteral("[Network Data] without [Number of Ports]"));
            if (!seen_option_) fail(QStringLiteral("[Network Data] without an option line"));
            if (nports_ == 2 && !seen_order_) fail(QStringLiteral("a two-port file needs [Two-Port Data Order]"));
            if (!declared_freqs_) fail(QStringLiteral("[Network Data] without [Number of Frequencies]"));
            if (reference_needed_ > 0)
                fail(QStringLiteral("[Reference] lists %1 of the %2 ports").arg(nports_ - reference_needed_).arg(nports_),
                     reference_line_);
        } else {
            if (ext_ports_ < 1)
                fail(QStringLiteral("the port count cannot be told: the file name does not end in .sNp"));
            nports_ = ext_ports_;
            order_12_21_ = false;
        }
        // Nothing large is sized from the header before it is checked against the
        // file: every value takes at least one character and one separator. A small
        // point is let through, so that a file cut short is told as such.
        const std::uint64_t n = static_cast<std::uint64_t>(nports_);  // at most kMaxPorts: no overflow below
        const std::uint64_t cells = matrix_format_ == MatrixFormat::Full ? n * n : n * (n + 1) / 2;
        const std::uint64_t values = 1 + 2 * cells;
        const std::uint64_t rest = static_cast<std::uint64_t>(std::max<long long>(0, file_size_ - line_start_bytes_));
        if (values > kSmallPoint && 2 * values - 1 > rest) {
            const QString says = version2_ ? QStringLiteral("[Number of Ports] is %1").arg(nports_)
                                           : QStringLiteral("the file name says %1 ports").arg(nports_);
            fail(says + QStringLiteral(", more than the file can hold: one frequency point of %1 ports takes at least "
                                       "%2 bytes, the rest of the file has %3")
                            .arg(nports_)
                            .arg(2 * values - 1)
                            .arg(rest),
                 version2_ ? ports_line_ : line_no_);
        }
        if (declared_freqs_ && static_cast<std::uint64_t>(*declared_freqs_) > (rest + 1) / (2 * values))
            fail(QStringLiteral("[Number of Frequencies] is %1, more than the file can hold: the rest of the file has "
                                "room for at most %2 points of %3 ports")
                     .arg(*declared_freqs_)
                     .arg((rest + 1) / (2 * values))
                     .arg(nports_),
                 freqs_line_);
        per_point_ = static_cast<std::size_t>(values);
        db_check_ = format_ == Format::DB ? kDbChecked : std::numeric_limits<double>::infinity();
        point_.assign(per_point_, 0.0);
        filled_ = 0;
        section_ = Section::Data;
    }

    void reserve(std::size_t points) {
        const std::size_t nn = static_cast<std::size_t>(nports_) * static_cast<std::size_t>(nports_);
        freqs_.reserve(points);
        s_.reserve(points * nn);
    }

    void data_line(std::string_view s) {
        if (section_ == Section::Header) {
            if (version2_) fail(QStringLiteral("data before [Network Data]"));
            begin_network_data();
        }
        if (section_ == Section::Noise || (section_ == Section::Data && !version2_ && nports_ == 2 && filled_ == 0 &&
                                           !freqs_.empty() && starts_noise(s))) {
            noise_line(s);
            return;
        }
        if (nports_ <= 2) {
            // One- and two-port points stand on one line each.
            std::size_t count = 0;
            for_each_token(s, [&](std::string_view) { ++count; });
            if (count != per_point_)
                fail(QStringLiteral("expected %1 values for one frequency point, found %2").arg(per_point_).arg(count));
        }
        std::uint32_t in_line = 0;
        for_each_token(s, [&](std::string_view tok) { value(tok, in_line++); });
    }

    // In a two-port file a frequency that does not rise begins the noise block.
    bool starts_noise(std::string_view s) {
        std::string_view first;
        for_each_token(s, [&](std::string_view tok) {
            if (first.empty()) first = tok;
        });
        double f = 0;
        if (!parse_scaled(first, unit_shift_, f)) return false;
        if (f <= freqs_.back()) {
            section_ = Section::Noise;
            return true;
        }
        return false;
    }

    void noise_line(std::string_view s) {
        double v[5];
        int count = 0;
        for_each_token(s, [&](std::string_view tok) {
            if (count >= 5) {
                ++count;
                return;
            }
            if (count == 0 && !parse_scaled(tok, unit_shift_, v[0])) fail(frequency_problem(tok));
            if (count > 0 && !parse_number(tok, v[count])) fail(number_problem(tok));
            ++count;
        });
        if (count != 5) fail(QStringLiteral("a noise data line needs 5 values, found %1").arg(count));
        if (!noise_.empty() && !(v[0] > noise_.back().f_hz))
            fail(QStringLiteral("the noise frequencies do not increase"));
        const double a = v[3] * (std::numbers::pi / 180.0);
        noise_.push_back({v[0], v[1], Complex(v[2] * std::cos(a), v[2] * std::sin(a)), v[4]});
    }

    struct PendingLine {
        std::string_view text;
        long long line_no;
        long long start_bytes, end_bytes;  // where the line stands in the file
    };
    struct ParsedPart {
        std::vector<double> values;
        std::vector<std::string_view> tokens;
        std::vector<unsigned char> ok;
        std::vector<std::uint32_t> counts;  // tokens per line
    };

    void flush_pending() {
        if (pending_.empty()) return;
        const std::ptrdiff_t lines = static_cast<std::ptrdiff_t>(pending_.size());
        const std::ptrdiff_t hw = std::max(1u, std::thread::hardware_concurrency());
        const std::ptrdiff_t parts_n = std::clamp<std::ptrdiff_t>(lines / 256, 1, std::min<std::ptrdiff_t>(hw, 16));
        std::vector<ParsedPart> parts(static_cast<std::size_t>(parts_n));
        support::parallel_for(parts_n, 1, [&](std::ptrdiff_t pb, std::ptrdiff_t pe) {
            for (std::ptrdiff_t part = pb; part < pe; ++part) {
                ParsedPart& out = parts[static_cast<std::size_t>(part)];
                const std::ptrdiff_t lb = lines * part / parts_n, le = lines * (part + 1) / parts_n;
                std::size_t chars = 0;
                for (std::ptrdiff_t l = lb; l < le; ++l) chars += pending_[static_cast<std::size_t>(l)].text.size();
                out.counts.reserve(static_cast<std::size_t>(le - lb));
                out.values.reserve(chars / 8 + 16);
                out.tokens.reserve(chars / 8 + 16);
                out.ok.reserve(chars / 8 + 16);
                for (std::ptrdiff_t l = lb; l < le; ++l) {
                    std::uint32_t count = 0;
                    for_each_token(pending_[static_cast<std::size_t>(l)].text, [&](std::string_view tok) {
                        double v = 0;
                        out.ok.push_back(parse_number(tok, v) ? 1 : 0);
                        out.values.push_back(v);
                        out.tokens.push_back(tok);
                        ++count;
                    });
                    out.counts.push_back(count);
                }
            }
        });
        const long long last_line = line_no_, last_start = line_start_bytes_;
        std::size_t l = 0;
        for (const ParsedPart& part : parts) {
            std::size_t t = 0;
            for (std::uint32_t count : part.counts) {
                const PendingLine& pl = pending_[l++];
                line_no_ = pl.line_no;
                line_start_bytes_ = pl.start_bytes;
                line_end_bytes_ = pl.end_bytes;
                for (std::uint32_t i = 0; i < count; ++i, ++t) {
                    // Frequencies are scaled from their text; faults and large dB values are looked at closely.
                    if (filled_ == 0 || !part.ok[t] || ((filled_ & 1) && part.values[t] > db_check_)) {
                        value(part.tokens[t], i);
                    } else {
                        point_[filled_++] = part.values[t];
                        if (filled_ == per_point_) store_point();
                    }
                }
            }
        }
        line_no_ = last_line;
        line_start_bytes_ = last_start;
        line_end_bytes_ = bytes_read_;
        pending_.clear();
    }

    // One value; `in_line` is its place among the values of its line.
    void value(std::string_view tok, std::uint32_t in_line) {
        double v = 0;
        if (filled_ == 0) {
            if (!parse_scaled(tok, unit_shift_, v) || (!freqs_.empty() && !(v > freqs_.back())) || v < 0)
                frequency_fault(tok, in_line);
            point_line_ = line_no_;
            point_start_bytes_ = line_start_bytes_;
        } else if (!parse_number(tok, v) || ((filled_ & 1) && v > db_check_)) {
            value_fault(tok);
        }
        point_[filled_++] = v;
        if (filled_ == per_point_) store_point();
    }

    // The faults of value(), kept out of its way.
    [[gnu::noinline]] void frequency_fault(std::string_view tok, std::uint32_t in_line) const {
        double v = 0;
        if (!parse_scaled(tok, unit_shift_, v)) fail(frequency_problem(tok));
        // In a many-port file a point begins a line; one that begins inside a line
        // follows a point that was short of values and took them from this line.
        if (in_line > 0 && in_line < per_point_ && point_line_ < line_no_) fail(short_point(point_line_, per_point_ - in_line));
        fail(QStringLiteral("the frequency ") + shown(tok) + (v < 0 ? QStringLiteral(" is negative") : QStringLiteral(" does not increase")));
    }

    // Returns for a large dB magnitude whose linear value is finite.
    [[gnu::noinline]] void value_fault(std::string_view tok) const {
        double v = 0;
        if (!parse_number(tok, v)) fail(number_problem(tok));
        // Every value must have a finite linear form; only a dB magnitude can lose it.
        if (!std::isfinite(std::pow(10.0, v / 20.0))) fail(QStringLiteral("the magnitude ") + quoted(tok) + QStringLiteral(" dB is too large"));
    }

    QString short_point(long long begins, std::size_t has) const {
        return QStringLiteral("the frequency point that begins on line %1 has %2 of its %3 values")
            .arg(begins)
            .arg(has)
            .arg(per_point_);
    }

    void store_point() {
        const std::size_t nn = static_cast<std::size_t>(nports_) * static_cast<std::size_t>(nports_);
        if (freqs_.empty() && file_size_ > 0) {
            // Room for as many points as the file can hold at the first point's density;
            // a declared count is taken as far as the file can hold it.
            const long long per_point = std::max<long long>(1, line_end_bytes_ - point_start_bytes_);
            const std::size_t est =
                static_cast<std::size_t>(std::max<long long>(0, file_size_ - point_start_bytes_) / per_point * 21 / 20) + 16;
            reserve(declared_freqs_ ? std::min(static_cast<std::size_t>(*declared_freqs_), 2 * est)
                                    : std::min<std::size_t>(est, kMaxReserved / std::max<std::size_t>(1, nn)));
        }
        freqs_.push_back(point_[0]);
        const std::size_t base = s_.size();
        s_.resize(base + nn);
        Complex* m = s_.data() + base;
        const std::size_t n = static_cast<std::size_t>(nports_);
        // The values stand in file order: row by row, S21 before S12 in a version 1
        // two-port file, only one triangle in the Lower and Upper formats.
        if (matrix_format_ == MatrixFormat::Full) {
            static constexpr std::size_t order_21_12[4] = {0, 2, 1, 3};
            const bool two_port_21_12 = n == 2 && !order_12_21_;
            for (std::size_t q = 0; q < nn; ++q) m[two_port_21_12 ? order_21_12[q] : q] = linear(q);
        } else {
            std::size_t q = 0;
            const bool lower = matrix_format_ == MatrixFormat::Lower;
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = lower ? 0 : i; j < (lower ? i + 1 : n); ++j) {
                    const Complex c = linear(q++);
                    m[i * n + j] = c;
                    m[j * n + i] = c;
                }
        }
        filled_ = 0;
    }

    // The q-th value pair of the point as a complex number.
    Complex linear(std::size_t q) const {
        const double a = point_[1 + 2 * q], b = point_[2 + 2 * q];
        switch (format_) {
            case Format::RI: return Complex(a, b);
            case Format::MA: {
                const double t = b * (std::numbers::pi / 180.0);
                return Complex(a * std::cos(t), a * std::sin(t));
            }
            case Format::DB: {
                const double mag = std::pow(10.0, a / 20.0);
                const double t = b * (std::numbers::pi / 180.0);
                return Complex(mag * std::cos(t), mag * std::sin(t));
            }
        }
        return {};
    }

    void end_point_check() {
        if (section_ == Section::Data && filled_ != 0) fail(short_point(point_line_, filled_));
    }

    Network finish() {
        if (reference_needed_ > 0)
            fail(QStringLiteral("[Reference] lists %1 of the %2 ports").arg(nports_ - reference_needed_).arg(nports_),
                 reference_line_);
        if (version2_ && !ended_ && section_ != Section::Header) {
            // [End] is required by version 2.0 but its absence loses nothing; a point
            // cut short is still an error below.
        }
        if (file_size_ == 0 && line_no_ == 0) fail(QStringLiteral("the file is empty"));
        if (section_ == Section::Header) {
            if (version2_) fail(QStringLiteral("the file has no [Network Data]"));
            if (ext_ports_ < 1) fail(QStringLiteral("the port count cannot be told: the file name does not end in .sNp"));
            fail(QStringLiteral("the file holds no frequency points"));
        }
        end_point_check();
        if (freqs_.empty()) fail(QStringLiteral("the file holds no frequency points"));
        if (declared_freqs_ && static_cast<long long>(freqs_.size()) != *declared_freqs_)
            fail(QStringLiteral("[Number of Frequencies] is %1 but the file holds %2 points")
                     .arg(*declared_freqs_)
                     .arg(freqs_.size()));
        if (declared_noise_ && static_cast<long long>(noise_.size()) != *declared_noise_)
            fail(QStringLiteral("[Number of Noise Frequencies] is %1 but the file holds %2 noise points")
                     .arg(*declared_noise_)
                     .arg(noise_.size()));
        const Index f = static_cast<Index>(freqs_.size()), n = nports_;
        // Giving back a small surplus would copy the whole table.
        if (s_.capacity() > s_.size() + s_.size() / 4) s_.shrink_to_fit();
        ComplexArray s({f, n, n}, std::move(s_));
        ComplexArray z0({f, n});
        for (Index k = 0; k < f; ++k)
            for (Index p = 0; p < n; ++p)
                z0(k, p) = Complex(reference_.empty() ? option_r_ : reference_[static_cast<std::size_t>(p)], 0.0);
        Network net(Frequency::from_f(std::move(freqs_), QStringLiteral("Hz")), std::move(s), std::move(z0),
                    support::path_stem(path_, support::Seps::Both));
        net.noise = std::move(noise_);
        return net;
    }

    enum class Section { Header, Data, Noise, Ended };

    QString path_;
    long long file_size_ = 0;
    long long line_no_ = 0;
    long long bytes_read_ = 0;
    long long line_start_bytes_ = 0, line_end_bytes_ = 0;  // of the line being read
    long long point_start_bytes_ = 0;                      // of the line where the point being read begins
    int ext_ports_ = 0;
    bool ended_ = false;
    bool version2_ = false;
    bool seen_option_ = false;
    bool in_info_ = false;
    bool seen_order_ = false;
    bool order_12_21_ = false;
    int unit_shift_ = 9;  // GHz
    Format format_ = Format::MA;
    // A magnitude above this is checked for a finite linear value: +inf but in dB.
    double db_check_ = std::numeric_limits<double>::infinity();
    double option_r_ = 50.0;
    int nports_ = 0;
    std::optional<long long> declared_freqs_;
    std::optional<long long> declared_noise_;
    long long ports_line_ = 0, freqs_line_ = 0;
    std::vector<double> reference_;
    int reference_needed_ = 0;
    long long reference_line_ = 0;
    MatrixFormat matrix_format_ = MatrixFormat::Full;
    Section section_ = Section::Header;
    std::size_t per_point_ = 0;
    std::vector<double> point_;
    std::size_t filled_ = 0;
    long long point_line_ = 0;
    std::vector<double> freqs_;
    ComplexBuffer s_;
    std::vector<NoisePoint> noise_;
    std::vector<PendingLine> pending_;
};

// ---- writing ---------------------------------------------------------------

class Out {
public:
    explicit Out(QSaveFile& file) : file_(file) { buf_.reserve(kFlush + 4096); }
    void text(std::string_view s) {
        buf_.append(s);
        maybe_flush();
    }
    void num(double v) {
        char tmp[40];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
        buf_.append(tmp, r.ptr);
    }
    void ch(char c) { buf_.push_back(c); }
    void maybe_flush() {
        if (buf_.size() >= kFlush) flush();
    }
    void flush() {
        if (buf_.empty()) return;
        if (file_.write(buf_.data(), static_cast<qint64>(buf_.size())) != static_cast<qint64>(buf_.size())) failed_ = true;
        buf_.clear();
    }
    bool failed() const { return failed_; }

private:
    static constexpr std::size_t kFlush = 1 << 20;
    QSaveFile& file_;
    std::string buf_;
    bool failed_ = false;
};

void append_num(std::string& out, double v) {
    char tmp[40];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    out.append(tmp, r.ptr);
}

// One frequency point: two-port order S11 S21 S12 S22 on one line; from three
// ports on, each matrix row begins a line, at most four values to a line.
void append_point(std::string& out, const Network& net, Index k) {
    const int n = net.number_of_ports();
    append_num(out, net.f()[static_cast<std::size_t>(k)]);
    auto pair = [&](const Complex& c) {
        out.push_back(' ');
        append_num(out, c.real());
        out.push_back(' ');
        append_num(out, c.imag());
    };
    if (n <= 2) {
        static const int order2[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (int q = 0; q < n * n; ++q) pair(n == 1 ? net.s(k, 0, 0) : net.s(k, order2[q][0], order2[q][1]));
        out.push_back('\n');
        return;
    }
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            if (j > 0 && j % 4 == 0) out.push_back('\n');
            pair(net.s(k, i, j));
        }
        out.push_back('\n');
    }
}

[[noreturn]] void refuse_write(const QString& path, const QString& what) {
    throw InvalidValueError(QStringLiteral("cannot write ") + support::repr_text(path) + QStringLiteral(": ") + what);
}

// One real, positive reference impedance per port, constant over frequency, is
// what the format keeps (50 ohm where the network has none).
std::vector<double> written_references(const Network& net, const QString& path) {
    const int n = net.number_of_ports();
    const Index f = net.n_freqs();
    std::vector<double> ref(static_cast<std::size_t>(n), 50.0);
    if (!net.z0 || f == 0) return ref;
    for (int p = 0; p < n; ++p) {
        const Complex z = (*net.z0)(0, p);
        for (Index k = 0; k < f; ++k) {
            const Complex zk = (*net.z0)(k, p);
            if (!std::isfinite(zk.real()) || !std::isfinite(zk.imag()) || !(zk.real() > 0))
                refuse_write(path, QStringLiteral("the reference impedance of port %1 is not a positive number").arg(p + 1));
            if (zk.imag() != 0.0) refuse_write(path, QStringLiteral("Touchstone files hold real reference impedances only"));
            if (zk != z)
                refuse_write(path, QStringLiteral("Touchstone files hold reference impedances that do not change with frequency"));
        }
        ref[static_cast<std::size_t>(p)] = z.real();
    }
    return ref;
}

// The first frequency point with a value that is not finite, or the point count.
Index first_non_finite_point(const Network& net) {
    const Index f = net.n_freqs(), per = 2 * Index{net.number_of_ports()} * net.number_of_ports();
    const double* d = reinterpret_cast<const double*>(net.s.data());
    std::atomic<Index> first{f};
    support::parallel_for(f, 512, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
        for (Index k = b; k < e; ++k) {
            const double* p = d + k * per;
            double acc = 0.0;  // inf * 0 and nan * 0 are nan
            for (Index i = 0; i < per; ++i) acc += p[i] * 0.0;
            if (acc != 0.0) {
                for (Index seen = first.load(); k < seen && !first.compare_exchange_weak(seen, k);) {
                }
                return;
            }
        }
    });
    return first.load();
}

// Everything the reader would refuse is refused before the file is touched.
void check_writable(const Network& net, const QString& path, bool v2) {
    const int n = net.number_of_ports();
    const Index f = net.n_freqs();
    const int named = ports_from_file_name(path);
    if (named > 0 && named != n)
        refuse_write(path, QStringLiteral("the file name says %1 ports, the network has %2").arg(named).arg(n));
    if (named == 0 && !v2)
        refuse_write(path, QStringLiteral("the file name must end in .s%1p, which gives the port count").arg(n));
    if (f == 0) refuse_write(path, QStringLiteral("the network has no frequency points"));
    const std::vector<double>& fr = net.f();
    for (Index k = 0; k < f; ++k) {
        const double v = fr[static_cast<std::size_t>(k)];
        if (!std::isfinite(v)) refuse_write(path, QStringLiteral("a frequency is not a finite number"));
        if (v < 0) refuse_write(path, QStringLiteral("the frequency %1 Hz is negative").arg(support::number_text(v)));
        if (k > 0 && !(v > fr[static_cast<std::size_t>(k - 1)]))
            refuse_write(path, QStringLiteral("the frequency %1 Hz does not increase").arg(support::number_text(v)));
    }
    if (const Index k = first_non_finite_point(net); k < f)
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const Complex c = net.s(k, i, j);
                if (!std::isfinite(c.real()) || !std::isfinite(c.imag()))
                    refuse_write(path, QStringLiteral("S(%1,%2) at %3 Hz is not a finite number")
                                           .arg(i + 1)
                                           .arg(j + 1)
                                           .arg(support::number_text(fr[static_cast<std::size_t>(k)])));
            }
    if (n != 2 || net.noise.empty()) return;
    for (std::size_t k = 0; k < net.noise.size(); ++k) {
        const NoisePoint& p = net.noise[k];
        for (double v : {p.f_hz, p.nf_min_db, p.gamma_opt.real(), p.gamma_opt.imag(), p.rn})
            if (!std::isfinite(v))
                refuse_write(path, QStringLiteral("the noise data at %1 Hz hold a value that is not a finite number")
                                       .arg(support::number_text(p.f_hz)));
        if (p.f_hz < 0) refuse_write(path, QStringLiteral("the noise frequency %1 Hz is negative").arg(support::number_text(p.f_hz)));
        if (k > 0 && !(p.f_hz > net.noise[k - 1].f_hz))
            refuse_write(path, QStringLiteral("the noise frequency %1 Hz does not increase").arg(support::number_text(p.f_hz)));
    }
    // A version 1 file tells its noise data from its network data by a frequency that does not rise.
    if (!v2 && net.noise.front().f_hz > fr.back())
        refuse_write(path, QStringLiteral("the noise data begin at %1 Hz, above the last network frequency %2 Hz")
                               .arg(support::number_text(net.noise.front().f_hz), support::number_text(fr.back())));
}

}  // namespace

int ports_from_file_name(const QString& path) {
    static const QRegularExpression re(QStringLiteral("\\.s(\\d{1,4})p$"), QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(support::path_name(path, support::Seps::Both));
    if (!m.hasMatch()) return 0;
    return m.captured(1).toInt();
}

Network read_touchstone(const QString& path) {
    Reader reader(path);
    try {
        return reader.read();
    } catch (const support::Error&) {
        throw;
    } catch (const std::exception& e) {
        // Memory follows what the file holds; a file larger than the memory left still
        // ends in an error of our own.
        const bool memory = dynamic_cast<const std::bad_alloc*>(&e) || dynamic_cast<const std::length_error*>(&e);
        throw support::OSError(reader.where() + QStringLiteral(": ") +
                               (memory ? QStringLiteral("not enough memory to read the file") : QString::fromUtf8(e.what())));
    }
}

void write_touchstone(const Network& net, const QString& path, const QStringList& comment_lines) {
    const int n = net.number_of_ports();
    const Index f = net.n_freqs();
    if (n < 1) throw InvalidValueError(QStringLiteral("a network without ports cannot be written"));
    const std::vector<double> ref = written_references(net, path);
    bool same = true;
    for (double r : ref) same = same && r == ref[0];
    const bool v2 = !same;
    const bool noise = n == 2 && !net.noise.empty();
    check_writable(net, path, v2);

    // Unbuffered: each block goes to the system at once and a short write is
    // seen there, so commit() never puts a truncated file in place of the old
    // one (a buffered QSaveFile loses the failure of its last flush).
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw support::OSError(QStringLiteral("Cannot write ") + support::repr_text(path) + QStringLiteral(": ") + file.errorString());
    Out out(file);
    for (const QString& line : comment_lines) {
        out.text("! ");
        out.text(line.toUtf8().toStdString());
        out.ch('\n');
    }
    if (v2) {
        out.text("[Version] 2.0\n");
    }
    out.text("# Hz S RI R ");
    out.num(ref[0]);
    out.ch('\n');
    if (v2) {
        out.text("[Number of Ports] ");
        out.text(std::to_string(n));
        out.ch('\n');
        if (n == 2) out.text("[Two-Port Data Order] 21_12\n");
        out.text("[Number of Frequencies] ");
        out.text(std::to_string(f));
        out.ch('\n');
        if (noise) {
            out.text("[Number of Noise Frequencies] ");
            out.text(std::to_string(net.noise.size()));
            out.ch('\n');
        }
        out.text("[Reference]");
        for (double r : ref) {
            out.ch(' ');
            out.num(r);
        }
        out.ch('\n');
        out.text("[Network Data]\n");
    }
    // Points are formatted in parallel, a batch at a time, and written in order.
    out.flush();
    constexpr Index kBlock = 64;
    const Index blocks = (f + kBlock - 1) / kBlock;
    const Index batch = 32;
    std::vector<std::string> texts(static_cast<std::size_t>(batch));
    for (Index b0 = 0; b0 < blocks; b0 += batch) {
        const Index nb = std::min(batch, blocks - b0);
        support::parallel_for(nb, 1, [&](std::ptrdiff_t lo, std::ptrdiff_t hi) {
            for (std::ptrdiff_t bi = lo; bi < hi; ++bi) {
                std::string& t = texts[static_cast<std::size_t>(bi)];
                t.clear();
                const Index k0 = (b0 + bi) * kBlock, k1 = std::min(f, k0 + kBlock);
                for (Index k = k0; k < k1; ++k) append_point(t, net, k);
            }
        });
        for (Index bi = 0; bi < nb; ++bi) out.text(texts[static_cast<std::size_t>(bi)]);
    }
    if (noise) {
        if (v2) out.text("[Noise Data]\n");
        for (const NoisePoint& p : net.noise) {
            out.num(p.f_hz);
            out.ch(' ');
            out.num(p.nf_min_db);
            out.ch(' ');
            out.num(std::abs(p.gamma_opt));
            out.ch(' ');
            out.num(std::arg(p.gamma_opt) * (180.0 / std::numbers::pi));
            out.ch(' ');
            out.num(p.rn);
            out.ch('\n');
        }
    }
    if (v2) out.text("[End]\n");
    out.flush();
    if (out.failed() || !file.commit())
        throw support::OSError(QStringLiteral("Cannot write ") + support::repr_text(path) + QStringLiteral(": ") + file.errorString());
}

}  // namespace network
