/*
 * Messages are kept once, as UTF-8 in std::runtime_error, so what() and message() give the same
 * text.
 */
#include "core/support/errors.h"

namespace support {

Error::Error(ErrorKind kind, const QString& message)
    : std::runtime_error(message.toStdString()), kind_(kind) {}

Error::Error(ErrorKind kind, const std::string& utf8_message)
    : std::runtime_error(utf8_message), kind_(kind) {}

QString Error::message() const { return QString::fromUtf8(what()); }

}  // namespace support
