/*
 * Turns reports from the interface into entries of one keyed state. An update method first checks
 * the name it was given, then builds a dotted key and hands it to _record, the one place that
 * writes the map. The checks throw before _record is reached, so a refused report leaves the state
 * as it was. Readers take the same mutex and get copies, so they hold nothing that a later report
 * could change under them.
 */
#include "app/scpi_instrument.h"

#include "core/support/errors.h"
#include "gui/faskerel/faskerel.h"

#include <QMetaType>
#include <QStringList>
#include <QVariantList>

#include <utility>

namespace {

// The cascade list as path texts: a QStringList as it is, or a sequence whose
// every item is a text.
QStringList path_list(const QVariant& value) {
    // The stored type must match exactly, since QVariant would convert a single text to a one-item
    // list. Here that text reaches the throw at the end. An empty list is accepted.
    if (value.metaType() == QMetaType::fromType<QStringList>())
        return value.toStringList();
    if (value.metaType() == QMetaType::fromType<QVariantList>()) {
        QStringList out;
        for (const QVariant& item : value.toList()) {
            // toString() would turn the number 5 into "5", so the type is checked first. One such
            // item refuses the whole list.
            if (item.metaType() != QMetaType::fromType<QString>())
                throw support::InvalidValueError("update_spar_cascade: list_paths holds an item that is no text");
            out << item.toString();
        }
        return out;
    }
    throw support::InvalidValueError("update_spar_cascade: list_paths is no list of path texts");
}

}  // namespace

ScpiInstrument::ScpiInstrument(faskerel::ScpiBridge* listener) : _listener(listener) {}

ScpiInstrument::~ScpiInstrument() = default;

faskerel::ScpiBridge* ScpiInstrument::listener() const { return _listener.data(); }

void ScpiInstrument::update_spar_deembed(const QString& name, const QString& value) {
    if (name != QLatin1String("dut") && name != QLatin1String("left") && name != QLatin1String("right") &&
        name != QLatin1String("perm"))
        throw support::InvalidValueError("update_spar_deembed: unknown value name '" + name.toStdString() + "'");
    _record(QStringLiteral("spar_deembed.") + name, value);
}

void ScpiInstrument::update_spar_cascade(const QString& name, const QVariant& value) {
    if (name == QLatin1String("list_paths")) {
        _record(QStringLiteral("spar_cascade.list_paths"), path_list(value));
        return;
    }
    if (name == QLatin1String("perm")) {
        // The type is not checked here as it is for list_paths: an int 5 is kept as the text "5".
        _record(QStringLiteral("spar_cascade.perm"), value.toString());
        return;
    }
    throw support::InvalidValueError("update_spar_cascade: unknown value name '" + name.toStdString() + "'");
}

void ScpiInstrument::update_config(const QString& field, const QVariant& value) {
    if (field.isEmpty())
        throw support::InvalidValueError("update_config: empty field name");
    _record(QStringLiteral("config.") + field, value);
}

ScpiInstrument::State ScpiInstrument::state() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _state;
}

std::optional<QVariant> ScpiInstrument::value(const QString& key) const {
    const std::lock_guard<std::mutex> lock(_mutex);
    // The pointer leads into the guarded map, so the copy has to be made before the lock is
    // released.
    if (const QVariant* v = _state.find(key))
        return *v;
    return std::nullopt;
}

void ScpiInstrument::_record(const QString& key, QVariant value) {
    const std::lock_guard<std::mutex> lock(_mutex);
    _state.set(key, std::move(value));
}
