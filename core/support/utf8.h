#pragma once
// UTF-8 decoding with replacement, as text files are read with errors replaced:
// each maximal invalid subsequence becomes one U+FFFD, and a leading byte-order
// mark is kept as U+FEFF (QString::fromUtf8 drops it and replaces byte by byte).

#include <QByteArrayView>
#include <QString>

namespace support {

QString decode_utf8_replace(QByteArrayView bytes);

}  // namespace support
