#pragma once
// ScpiInstrument: the in-process stand-in of the remote-control instrument
// server. It holds the bridge as its listener (the object a server thread
// calls with the on_ methods) and keeps the state that the interface reports
// to the server: the network-tool dialogs' file and port choices
// (update_spar_deembed, update_spar_cascade) and the engine configuration
// panel's user changes (update_config, registered by the host as the panel's
// callback).
//
// The state is an insertion-ordered map from a key to the last reported value:
//   "spar_deembed.dut" / ".left" / ".right" / ".perm"   QString
//   "spar_cascade.list_paths"                           QStringList
//   "spar_cascade.perm"                                 QString
//   "config.<field>"   the panel's field ("mode", "exe_path", ..., "parallel_cases")
//                      with its value as the panel reports it (QString, bool or int)
// The update operations are called on the GUI thread; the state may be read
// from any thread (a server thread answering a query, a test).

#include "gui/dialogs/ostrapel/deembed_dialog.h"
#include "gui/dialogs/quindle/cascade_dialog.h"

#include "core/support/ordered_map.h"

#include <QPointer>
#include <QString>
#include <QVariant>

#include <mutex>
#include <optional>

namespace faskerel {
class ScpiBridge;
}

class ScpiInstrument final : public ostrapel::DeembedServer, public quindle::CascadeServer {
public:
    using State = support::OrderedMap<QString, QVariant>;

    // `listener` is the bridge that the server's threads call; the server does
    // not own it and reads a destroyed bridge as none.
    explicit ScpiInstrument(faskerel::ScpiBridge* listener);
    ~ScpiInstrument() override;

    ScpiInstrument(const ScpiInstrument&) = delete;
    ScpiInstrument& operator=(const ScpiInstrument&) = delete;

    faskerel::ScpiBridge* listener() const;

    // "dut", "left", "right" (path texts) or "perm" ("1,3,2,4"); another name
    // throws InvalidValueError and changes nothing.
    void update_spar_deembed(const QString& name, const QString& value) override;
    // "list_paths" (a list of path texts, kept as a QStringList) or "perm" (a
    // text); another name, or a list whose items are not texts, throws
    // InvalidValueError and changes nothing.
    void update_spar_cascade(const QString& name, const QVariant& value) override;
    // A user change of the engine configuration panel: field and value as the
    // panel reports them. An empty field name throws InvalidValueError.
    void update_config(const QString& field, const QVariant& value);

    // A copy of the whole state, in the order the keys were first reported.
    State state() const;
    // The last value reported under `key`; none when nothing was.
    std::optional<QVariant> value(const QString& key) const;

private:
    void _record(const QString& key, QVariant value);

    QPointer<faskerel::ScpiBridge> _listener;
    mutable std::mutex _mutex;
    State _state;
};
