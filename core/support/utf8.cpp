/*
 * Checks and decodes UTF-8 by the same byte ranges, in two separate loops. first_utf8_error stops
 * at the first malformed sequence and reports it, while decode_utf8_replace carries on and puts
 * U+FFFD in its place. Both narrow the range of the second byte after E0, ED, F0 and F4, so a
 * change to the accepted forms has to be made in both.
 */
#include "core/support/utf8.h"

namespace support {

std::optional<Utf8Error> first_utf8_error(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;  // overlong
            if (c == 0xED) hi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;  // overlong
            if (c == 0xF4) hi = 0x8F;  // beyond U+10FFFF
        } else {
            return Utf8Error{i, "invalid start byte"};
        }
        for (int k = 1; k < len; ++k) {
            // Tested before the byte is read. E2 82 at the end of the data reports the offset of
            // E2, not the end.
            if (i + k >= n) return Utf8Error{i, "unexpected end of data"};
            const unsigned char b = p[i + k];
            // Only the second byte has a narrowed range; later ones take 80 to BF.
            const unsigned char l = (k == 1) ? lo : 0x80;
            const unsigned char h = (k == 1) ? hi : 0xBF;
            if (b < l || b > h) return Utf8Error{i, "invalid continuation byte"};
        }
        i += len;
    }
    return std::nullopt;
}

QString decode_utf8_replace(QByteArrayView bytes) {
    QString out;
    // Enough for any input: no sequence yields more UTF-16 units than it has bytes.
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out.append(QChar(b));
            ++i;
            continue;
        }
        int need = 0;
        char32_t cp = 0;
        unsigned char lower = 0x80, upper = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0) lower = 0xA0;
            if (b == 0xED) upper = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0) lower = 0x90;
            if (b == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
        } else {
            out.append(QChar(0xFFFD));
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        int got = 0;
        while (got < need && j < n && s[j] >= lower && s[j] <= upper) {
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (s[j] & 0x3F);
            lower = 0x80;
            upper = 0xBF;
            ++j;
            ++got;
        }
        if (got == need) {
            // Appended by hand: the UCS-4 conversion would drop a leading U+FEFF.
            if (QChar::requiresSurrogates(cp)) {
                out.append(QChar(QChar::highSurrogate(cp)));
                out.append(QChar(QChar::lowSurrogate(cp)));
            } else {
                out.append(QChar(static_cast<char16_t>(cp)));
            }
        } else {
            out.append(QChar(0xFFFD));  // the valid prefix read so far counts as one error
        }
        // Resumes at the byte that did not fit, which may begin a character itself: E2 82 41 gives
        // U+FFFD and then "A".
        i = j;
    }
    return out;
}

}  // namespace support
