#pragma once
// Errors told by kind. Each carries its message as UTF-8; the texts are part of
// the behaviour and are shown to the user as they stand.

#include <QString>
#include <stdexcept>
#include <string>

namespace support {

enum class ErrorKind {
    InvalidValue,
    MissingKey,
    Type,
    Overflow,
    Index,
    FileNotFound,
    Permission,
    OperatingSystem,
};

class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const QString& message);
    Error(ErrorKind kind, const std::string& utf8_message);
    ErrorKind kind() const noexcept { return kind_; }
    // The message as a QString (decoded from the UTF-8 what()).
    QString message() const;

private:
    ErrorKind kind_;
};

#define VANTREL_DECLARE_ERROR(Name, Base, Kind)                                       \
    class Name : public Base {                                                        \
    public:                                                                           \
        explicit Name(const QString& m) : Base(ErrorKind::Kind, m) {}                 \
        explicit Name(const std::string& m) : Base(ErrorKind::Kind, m) {}             \
        explicit Name(const char* m) : Base(ErrorKind::Kind, std::string(m)) {}       \
                                                                                      \
    protected:                                                                        \
        Name(ErrorKind k, const QString& m) : Base(k, m) {}                           \
        Name(ErrorKind k, const std::string& m) : Base(k, m) {}                       \
    };

VANTREL_DECLARE_ERROR(InvalidValueError, Error, InvalidValue)
VANTREL_DECLARE_ERROR(MissingKeyError, Error, MissingKey)
VANTREL_DECLARE_ERROR(TypeError, Error, Type)
VANTREL_DECLARE_ERROR(OverflowError, Error, Overflow)
VANTREL_DECLARE_ERROR(IndexError, Error, Index)
// As in the usual OS error hierarchy, file-not-found and permission errors are
// operating-system errors too.
VANTREL_DECLARE_ERROR(OSError, Error, OperatingSystem)
VANTREL_DECLARE_ERROR(FileNotFoundError, OSError, FileNotFound)
VANTREL_DECLARE_ERROR(PermissionError, OSError, Permission)

#undef VANTREL_DECLARE_ERROR

}  // namespace support
