/*
 * Reads and writes typed settings through the one QSettings object the class owns. Each typed
 * getter fetches a QVariant, gives the caller's default when that holds nothing, and then branches
 * on the variant's runtime type, because a store may hand back a number or truth value as text.
 * text_of is the shared step that turns such a variant into text. The setters pass their value
 * straight on, so the calls may come in any order.
 */
#include "core/gorsand/gorsand.h"

#include "core/support/pyformat.h"
#include "core/support/pyparse.h"
#include "core/support/text.h"

#include <QMetaType>
#include <QSettings>
#include <QVariant>

#include <cmath>
#include <limits>

namespace gorsand {

namespace {

constexpr const char* kOrganisation = "Orvanta";
constexpr const char* kApplication = "Vantrel";

// A key can exist and still hold an invalid or null value. QSettings gives its fallback only for
// an absent key, so the getters test for this case themselves.
bool holds_nothing(const QVariant& v) {
    return !v.isValid() || v.metaType().id() == QMetaType::Nullptr;
}

bool is_whole_number(const QVariant& v) {
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

bool is_floating(const QVariant& v) {
    const int id = v.metaType().id();
    return id == QMetaType::Double || id == QMetaType::Float;
}

// The text of a stored value: a text unchanged, a number in its decimal form.
QString text_of(const QVariant& v) {
    const int id = v.metaType().id();
    if (id == QMetaType::QString) return v.toString();
    if (id == QMetaType::Bool) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (is_floating(v)) return support::number_text(v.toDouble());
    if (is_whole_number(v)) return v.toString();
    if (id == QMetaType::QByteArray) return QString::fromUtf8(v.toByteArray());
    return v.toString();
}

}  // namespace

SettingsManager::SettingsManager()
    : _s(std::make_unique<QSettings>(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication))) {}

// Takes ownership. A null pointer falls back to the per-user store, so _s always points to a store
// and the methods dereference it unchecked.
SettingsManager::SettingsManager(std::unique_ptr<QSettings> store) : _s(std::move(store)) {
    if (!_s)
        _s = std::make_unique<QSettings>(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication));
}

// Defined here because the header only forward-declares QSettings, and unique_ptr needs the
// complete type to delete it.
SettingsManager::~SettingsManager() = default;

QString SettingsManager::get(const QString& key, const QString& default_value) const {
    const QVariant v = _s->value(key, default_value);
    if (holds_nothing(v)) return default_value;
    return text_of(v);
}

void SettingsManager::set(const QString& key, const QString& value) { _s->setValue(key, value); }

std::optional<QString> SettingsManager::get_path(const QString& key) const {
    QString s = get(key, QString());
    if (s.isEmpty()) return std::nullopt;
    return s;
}

void SettingsManager::set_path(const QString& key, const std::optional<QString>& path) {
    // An empty path is stored the same way as std::nullopt, so get_path cannot tell the two apart.
    _s->setValue(key, path && !path->isEmpty() ? *path : QString(""));
}

QString SettingsManager::get_exec_mode() const { return get(QString::fromLatin1(KEY_EXEC_MODE), QStringLiteral("exe")); }

void SettingsManager::set_exec_mode(const QString& mode) { set(QString::fromLatin1(KEY_EXEC_MODE), mode); }

bool SettingsManager::get_bool(const QString& key, bool default_value) const {
    const QVariant v = _s->value(key, default_value);
    if (holds_nothing(v)) return default_value;
    if (v.metaType().id() == QMetaType::Bool) return v.toBool();
    const QString t = support::py_lower(text_of(v));
    // Text that matches none of the three is false, not default_value. "Yes" gives true and " yes"
    // gives false; a stored integer 1 becomes "1" and is true, while 2 is false.
    return t == QLatin1String("true") || t == QLatin1String("1") || t == QLatin1String("yes");
}

void SettingsManager::set_bool(const QString& key, bool value) { _s->setValue(key, value); }

long long SettingsManager::get_int(const QString& key, long long default_value) const {
    const QVariant v = _s->value(key, default_value);
    if (holds_nothing(v)) return default_value;
    const int id = v.metaType().id();
    if (is_whole_number(v)) {
        // Only a 64-bit unsigned type can exceed long long, and unsigned long has that width on
        // some platforms. 9223372036854775808 gives the default instead of wrapping to a negative
        // number.
        if (id == QMetaType::ULongLong || id == QMetaType::ULong) {
            const qulonglong u = v.toULongLong();
            if (u > static_cast<qulonglong>(std::numeric_limits<long long>::max())) return default_value;
            return static_cast<long long>(u);
        }
        return v.toLongLong();
    }
    if (id == QMetaType::Bool) return v.toBool() ? 1 : 0;
    if (is_floating(v)) {
        // -2.7 becomes -2. The upper bound is 2^63, one past the largest long long, and is
        // refused; -2^63 fits and is accepted. Casting a double outside this range would be
        // undefined behaviour.
        const double d = std::trunc(v.toDouble());
        // nan, inf and values beyond 64 bits have no whole-number form here.
        if (!std::isfinite(d) || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) return default_value;
        return static_cast<long long>(d);
    }
    if (id == QMetaType::QString || id == QMetaType::QByteArray) {
        if (auto n = support::try_parse_int(text_of(v), /*underscores=*/false)) return *n;
        return default_value;
    }
    return default_value;
}

void SettingsManager::set_int(const QString& key, long long value) { _s->setValue(key, value); }

}  // namespace gorsand
