/*
 * Implements the two file pickers and the filter for dropped files. A browse dialog and a drop end
 * in the same place: _choose for the single selector, _append for the list, which update the view,
 * remember the folder and then emit the signal. The widgets themselves hold the data: the paths
 * are the text of the line edit or of the list items. The remembered folder is shared by all
 * selectors of the process. Removing and moving act on the list's selection, which also switches
 * the buttons.
 */
#include "gui/widgets/file_selector/file_selector.h"

#include "gui/i18n/i18n.h"
#include "gui/widgets/helpers/dialogs.h"
#include "gui/widgets/helpers/start_folder.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

namespace file_selector {

using i18n::T;

namespace {

// The folder of the last file chosen in any selector: the next dialog starts there.
QString& last_dir() {
    static QString dir;
    return dir;
}

// Tries the folder of the current path, then the one last used in any selector, then the general
// start folder. The first two count only if they still exist, as a file may have been moved or a
// drive unplugged since.
QString start_dir(const QString& current) {
    if (!current.isEmpty()) {
        const QFileInfo info(current);
        const QString dir = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
        if (QFileInfo(dir).isDir())
            return dir;
    }
    if (!last_dir().isEmpty() && QFileInfo(last_dir()).isDir())
        return last_dir();
    return widget_helpers::start_folder();
}

void remember_dir(const QString& file) { last_dir() = QFileInfo(file).absolutePath(); }

void connect_language(QObject* receiver, std::function<void()> retranslate) {
    // With receiver as the context object, Qt drops the connection when the widget is destroyed,
    // so the lambda cannot call into a dead selector.
    QObject::connect(i18n::translator(), &i18n::Translator::language_changed, receiver,
                     [retranslate](const QString&) { retranslate(); });
}

}  // namespace

QStringList dropped_files(const QMimeData* mime) {
    QStringList files;
    // Null data or a drag without URLs gives an empty list, which the drag and drop handlers take
    // as a reason to refuse.
    if (!mime || !mime->hasUrls())
        return files;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        // Folders and paths that do not exist are skipped; a mixed drag still yields its files.
        if (QFileInfo(path).isFile())
            files << QDir::toNativeSeparators(path);
    }
    return files;
}

// ---- SingleFileSelector ----

SingleFileSelector::SingleFileSelector(const QString& label, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _label = new QLabel(label, this);
    _edit = new QLineEdit(this);
    // The user cannot type a path here; a choice comes through the dialog or a drop.
    _edit->setReadOnly(true);
    _browse_btn = new QPushButton(this);
    layout->addWidget(_label);
    layout->addWidget(_edit, 1);
    layout->addWidget(_browse_btn);
    setAcceptDrops(true);

    connect(_browse_btn, &QPushButton::clicked, this, [this](bool c) { _on_browse(c); });
    // The button has no text and the field no placeholder until this first call; later calls
    // follow a language change.
    _retranslate();
    connect_language(this, [this] { _retranslate(); });
}

void SingleFileSelector::set_path(const QString& path) {
    _edit->setText(path);
    _edit->setToolTip(path);
}

QString SingleFileSelector::get_path() const { return _edit->text(); }

void SingleFileSelector::set_label(const QString& text) { _label->setText(text); }

void SingleFileSelector::_retranslate(const QString&) {
    _browse_btn->setText(T("common.btn.browse"));
    _edit->setPlaceholderText(T("file_selector.placeholder.none"));
}

void SingleFileSelector::_on_browse(bool) {
    const QString path = widget_helpers::get_open_file_name(
        this, T("file_selector.dlg.select_file"), start_dir(get_path()),
        T("file_selector.filter.touchstone"));
    // A cancelled dialog returns an empty path: the earlier choice stays and no signal is raised.
    if (!path.isEmpty())
        _choose(path);
}

// The path is shown and its folder remembered before the signal, so a slot that calls get_path
// already reads the new value.
void SingleFileSelector::_choose(const QString& path) {
    set_path(path);
    remember_dir(path);
    emit file_changed(path);
}

void SingleFileSelector::dragEnterEvent(QDragEnterEvent* event) {
    if (isEnabled() && !dropped_files(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

// Checks again what dragEnterEvent checked, since the selector may have been disabled or the file
// removed during the drag. Of several files only the first is taken.
void SingleFileSelector::dropEvent(QDropEvent* event) {
    const QStringList files = dropped_files(event->mimeData());
    if (!isEnabled() || files.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    _choose(files.first());
}

// ---- MultiFileSelector ----

MultiFileSelector::MultiFileSelector(const QString& label, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _label = new QLabel(label, this);
    layout->addWidget(_label);

    auto* row = new QHBoxLayout();
    _list = new QListWidget(this);
    _list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _list->setAcceptDrops(false);  // drops are taken by the selector itself
    row->addWidget(_list, 1);

    auto* buttons = new QVBoxLayout();
    _add_btn = new QPushButton(this);
    _remove_btn = new QPushButton(this);
    _up_btn = new QPushButton(this);
    _down_btn = new QPushButton(this);
    for (QPushButton* b : {_add_btn, _remove_btn, _up_btn, _down_btn})
        buttons->addWidget(b);
    buttons->addStretch();
    row->addLayout(buttons);
    layout->addLayout(row);
    setAcceptDrops(true);

    connect(_add_btn, &QPushButton::clicked, this, [this](bool c) { _on_add(c); });
    connect(_remove_btn, &QPushButton::clicked, this, [this](bool c) { _on_remove(c); });
    connect(_up_btn, &QPushButton::clicked, this, [this](bool) { _on_move(-1); });
    connect(_down_btn, &QPushButton::clicked, this, [this](bool) { _on_move(+1); });
    // Remove and the two move buttons follow the selection; the explicit _update_buttons call
    // below sets their state for the empty list.
    connect(_list, &QListWidget::itemSelectionChanged, this, [this] { _update_buttons(); });
    _retranslate();
    _update_buttons();
    connect_language(this, [this] { _retranslate(); });
}

void MultiFileSelector::set_paths(const QStringList& paths) {
    _list->clear();
    for (const QString& p : paths) {
        // Constructing an item with the list as parent appends it and hands its ownership to the
        // list.
        auto* item = new QListWidgetItem(p, _list);
        item->setToolTip(p);
    }
    _update_buttons();
}

QStringList MultiFileSelector::get_paths() const {
    QStringList out;
    for (int i = 0; i < _list->count(); ++i)
        out << _list->item(i)->text();
    return out;
}

void MultiFileSelector::set_label(const QString& text) { _label->setText(text); }

void MultiFileSelector::_retranslate(const QString&) {
    _add_btn->setText(T("file_selector.btn.add"));
    _remove_btn->setText(T("file_selector.btn.remove"));
    _up_btn->setText(T("file_selector.btn.up"));
    _down_btn->setText(T("file_selector.btn.down"));
}

// The move buttons stay enabled for a block at the edge too; _on_move then does nothing.
void MultiFileSelector::_update_buttons() {
    const bool any = !_list->selectedItems().isEmpty();
    _remove_btn->setEnabled(any);
    _up_btn->setEnabled(any);
    _down_btn->setEnabled(any);
}

// Takes the files of the dialog and of a drop alike. An empty list, as from a cancelled dialog,
// changes nothing. Paths already present are added again, and one signal covers the whole batch.
void MultiFileSelector::_append(const QStringList& paths) {
    if (paths.isEmpty())
        return;
    for (const QString& p : paths) {
        auto* item = new QListWidgetItem(p, _list);
        item->setToolTip(p);
    }
    remember_dir(paths.last());
    _update_buttons();
    emit files_changed(get_paths());
}

void MultiFileSelector::_on_add(bool) {
    // The dialog opens at the folder of the last listed file; an empty list leaves the choice to
    // the remembered folder.
    const QString current = _list->count() ? _list->item(_list->count() - 1)->text() : QString();
    _append(widget_helpers::get_open_file_names(this, T("file_selector.dlg.select_files"),
                                                start_dir(current),
                                                T("file_selector.filter.touchstone")));
}

void MultiFileSelector::_on_remove(bool) {
    QList<int> rows;
    for (QListWidgetItem* item : _list->selectedItems())
        rows << _list->row(item);
    if (rows.isEmpty())
        return;
    // Removes from the bottom up so that the remaining row numbers stay right: with rows 1 and 3,
    // taking 1 first would shift the other to row 2.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    // takeItem gives up the list's ownership, so the item must be deleted here.
    for (int r : rows)
        delete _list->takeItem(r);
    _update_buttons();
    emit files_changed(get_paths());
}

// Shifts the selected rows by one, up for -1 and down for +1, keeping their order among
// themselves.
void MultiFileSelector::_on_move(int step) {
    QList<int> rows;
    for (QListWidgetItem* item : _list->selectedItems())
        rows << _list->row(item);
    if (rows.isEmpty())
        return;
    std::sort(rows.begin(), rows.end());
    // The selected rows move as a block; at the edge nothing moves.
    if ((step < 0 && rows.first() == 0) || (step > 0 && rows.last() == _list->count() - 1))
        return;
    // The row nearest the target edge must go first. In A B C D with B and C moving down, C goes
    // to row 3, then B to row 2, giving A D B C; starting with B would push it past C and then
    // move it a second time.
    if (step > 0)
        std::reverse(rows.begin(), rows.end());
    QList<QListWidgetItem*> moved;
    for (int r : rows) {
        QListWidgetItem* item = _list->takeItem(r);
        _list->insertItem(r + step, item);
        moved << item;
    }
    // Taking an item out loses its selection, so the block is selected again and repeated clicks
    // keep moving it.
    _list->clearSelection();
    for (QListWidgetItem* item : moved)
        item->setSelected(true);
    // NoUpdate moves only the keyboard focus item; the default would reduce the selection to that
    // one row.
    _list->setCurrentItem(moved.last(), QItemSelectionModel::NoUpdate);
    emit files_changed(get_paths());
}

void MultiFileSelector::dragEnterEvent(QDragEnterEvent* event) {
    if (isEnabled() && !dropped_files(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void MultiFileSelector::dropEvent(QDropEvent* event) {
    const QStringList files = dropped_files(event->mimeData());
    if (!isEnabled() || files.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    _append(files);
}

}  // namespace file_selector
