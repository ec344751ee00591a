#pragma once
// File pickers for Touchstone inputs: one file (SingleFileSelector) or an
// ordered list of files (MultiFileSelector). A user chooses files with the
// browse/add button or by dropping them onto the widget; the list can be
// reordered and thinned with its buttons. Only choices that the user makes raise
// file_changed / files_changed; set_path and set_paths show a value silently.

#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QDragEnterEvent;
class QDropEvent;
class QMimeData;

namespace file_selector {

// The local files (not folders) among the URLs of a drag, in drag order.
QStringList dropped_files(const QMimeData* mime);

class SingleFileSelector : public QWidget {
    Q_OBJECT
public:
    explicit SingleFileSelector(const QString& label, QWidget* parent = nullptr);

    // Shows path as the choice; emits nothing.
    void set_path(const QString& path);
    // The path shown, "" when none.
    QString get_path() const;
    // Replaces the caption.
    void set_label(const QString& text);

    QLabel* _label = nullptr;
    QLineEdit* _edit = nullptr;
    QPushButton* _browse_btn = nullptr;

signals:
    // A path that the user chose (also the same path again).
    void file_changed(const QString& path);

public slots:
    void _retranslate(const QString& _lang = {});

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void _on_browse(bool _checked = false);
    void _choose(const QString& path);
};

class MultiFileSelector : public QWidget {
    Q_OBJECT
public:
    explicit MultiFileSelector(const QString& label, QWidget* parent = nullptr);

    // Shows exactly paths, in order; emits nothing.
    void set_paths(const QStringList& paths);
    // The list in its order, duplicates included.
    QStringList get_paths() const;
    void set_label(const QString& text);

    QLabel* _label = nullptr;
    QListWidget* _list = nullptr;
    QPushButton* _add_btn = nullptr;
    QPushButton* _remove_btn = nullptr;
    QPushButton* _up_btn = nullptr;
    QPushButton* _down_btn = nullptr;

signals:
    // The whole list after each change that the user made.
    void files_changed(const QStringList& paths);

public slots:
    void _retranslate(const QString& _lang = {});

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void _on_add(bool _checked = false);
    void _on_remove(bool _checked = false);
    void _on_move(int step);
    void _append(const QStringList& paths);
    void _update_buttons();
};

}  // namespace file_selector
