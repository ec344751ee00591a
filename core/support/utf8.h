#pragma once
// UTF-8 decoding with replacement, as text files are read with errors replaced:
// each maximal invalid subsequence becomes one U+FFFD, and a leading byte-order
// mark is kept as U+FEFF (QString::fromUtf8 drops it and replaces byte by byte).

#include <QByteArrayView>
#include <QString>
#include <optional>

namespace support {

// Where strict UTF-8 decoding of bytes fails first: the offset of the first byte
// of the bad sequence and the reason as a strict decoder words it ("invalid start
// byte", "invalid continuation byte", "unexpected end of data"). Overlong forms,
// surrogates and values beyond U+10FFFF are malformed too.
struct Utf8Error {
    qsizetype position;
    const char* reason;
};
std::optional<Utf8Error> first_utf8_error(QByteArrayView bytes);
inline bool is_strict_utf8(QByteArrayView bytes) { return !first_utf8_error(bytes).has_value(); }

QString decode_utf8_replace(QByteArrayView bytes);

}  // namespace support
