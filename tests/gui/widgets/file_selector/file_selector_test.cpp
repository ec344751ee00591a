/*
 * Drives the single and multi file selectors as a user would, through button clicks and synthetic
 * drag events, and compares the paths they hold with what their signals carry. FakeDialogs stands
 * in for the file dialogs: a test queues an answer before the click, and an empty queue counts as
 * a cancelled dialog. The files named in drops are mostly real ones in a temporary folder, because
 * folders and missing files must be refused.
 */
#include "gui/widgets/file_selector/file_selector.h"

#include "gui/i18n/i18n.h"
#include "gui/widgets/helpers/dialogs.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

using file_selector::MultiFileSelector;
using file_selector::SingleFileSelector;
using widget_helpers::DialogKind;
using widget_helpers::FakeDialogs;

// gtest finds this overload by argument-dependent lookup on QString, so it has to stay in the
// global namespace; inside the anonymous one below it would not be found.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString make_file(const QTemporaryDir& dir, const QString& name) {
    const QString p = dir.filePath(name);
    QFile f(p);
    f.open(QIODevice::WriteOnly);
    f.write("! touchstone\n");
    // Tests compare this string directly with the paths the selectors report, so the separators
    // must match theirs.
    return QDir::toNativeSeparators(p);
}

// Drops the given URLs onto w; returns whether the drop was accepted.
bool drop(QWidget* w, const QList<QUrl>& urls) {
    // Both events keep only a pointer to the mime data, so it has to outlive them.
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &enter);
    // Qt offers a drop only where the drag was accepted. Sending events by hand skips that rule,
    // so it is applied here.
    if (!enter.isAccepted())
        return false;
    QDropEvent ev(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &ev);
    return ev.isAccepted();
}

// Needs at least one recorded emission: last() on an empty spy is invalid.
QStringList last_list(const QSignalSpy& spy) { return spy.last().at(0).toStringList(); }

}  // namespace

TEST(SingleFileSelector, UserChoicesEmitAndSetPathDoesNot) {
    QTemporaryDir dir;
    const QString a = make_file(dir, "a.s4p");
    SingleFileSelector sel("DUT:");
    QSignalSpy spy(&sel, &SingleFileSelector::file_changed);
    FakeDialogs fake;

    EXPECT_EQ(sel.get_path(), "");
    sel.set_path("/x/y.s2p");
    EXPECT_EQ(sel.get_path(), "/x/y.s2p");
    EXPECT_EQ(spy.count(), 0);

    fake.files.push_back(a);
    sel._browse_btn->click();
    // Fatal on mismatch, since the next line reads the last emission.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.last().at(0).toString(), a);
    EXPECT_EQ(sel.get_path(), a);
    EXPECT_EQ(fake.calls.at(0).kind, DialogKind::OpenFile);
    EXPECT_EQ(fake.calls.at(0).filter, i18n::T("file_selector.filter.touchstone"));

    // The next dialog starts in the folder of the file shown.
    sel._browse_btn->click();  // cancelled
    // The single queued answer went to the first click, so this one is cancelled: the call is
    // still recorded, but the path and the emission count stay as they were.
    EXPECT_EQ(fake.calls.at(1).dir, QFileInfo(a).absolutePath());
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(sel.get_path(), a);

    sel.set_label("Left fixture:");
    EXPECT_EQ(sel._label->text(), "Left fixture:");
}

TEST(SingleFileSelector, DroppedFilesTable) {
    QTemporaryDir dir;
    const QString a = make_file(dir, "a.s4p");
    const QString b = make_file(dir, "b.s4p");
    struct Case {
        const char* what;
        QList<QUrl> urls;
        bool accepted;
        QString path;
    };
    // The first URL that names an existing local file wins: {b, a} gives b, while {folder, a}
    // passes over the folder and gives a. With no such URL the drop is refused and the path stays
    // empty.
    const std::vector<Case> cases = {
        {"one file", {QUrl::fromLocalFile(a)}, true, a},
        {"first of two", {QUrl::fromLocalFile(b), QUrl::fromLocalFile(a)}, true, b},
        {"folder skipped", {QUrl::fromLocalFile(dir.path()), QUrl::fromLocalFile(a)}, true, a},
        {"folder only", {QUrl::fromLocalFile(dir.path())}, false, ""},
        {"missing file", {QUrl::fromLocalFile(dir.filePath("none.s4p"))}, false, ""},
        {"remote url", {QUrl("https://example.org/a.s4p")}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new selector for each row, so that the empty path expected after a refused drop cannot
        // be hidden by an earlier row's file.
        SingleFileSelector sel("DUT:");
        QSignalSpy spy(&sel, &SingleFileSelector::file_changed);
        EXPECT_EQ(drop(&sel, c.urls), c.accepted);
        EXPECT_EQ(sel.get_path(), c.path);
        EXPECT_EQ(spy.count(), c.accepted ? 1 : 0);
    }
    // A disabled selector takes no drop.
    SingleFileSelector off("x");
    off.setEnabled(false);
    // The same URL is accepted in the first table row, so being disabled is the only difference.
    EXPECT_FALSE(drop(&off, {QUrl::fromLocalFile(a)}));
}

TEST(MultiFileSelector, AddRemoveReorderAndDrop) {
    QTemporaryDir dir;
    const QString a = make_file(dir, "a.s4p");
    const QString b = make_file(dir, "b.s4p");
    const QString c = make_file(dir, "c.s4p");
    MultiFileSelector sel("Networks:");
    QSignalSpy spy(&sel, &MultiFileSelector::files_changed);
    FakeDialogs fake;

    sel.set_paths({a, b});
    EXPECT_EQ(sel.get_paths(), (QStringList{a, b}));
    EXPECT_EQ(spy.count(), 0);

    fake.file_lists.push_back({c, a});  // duplicates are kept
    sel._add_btn->click();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(last_list(spy), (QStringList{a, b, c, a}));
    EXPECT_EQ(fake.calls.back().kind, DialogKind::OpenFiles);

    sel._add_btn->click();  // cancelled: no change, no signal
    EXPECT_EQ(spy.count(), 1);

    // Move b and c up as a block, then down again.
    sel._list->item(1)->setSelected(true);
    sel._list->item(2)->setSelected(true);
    sel._up_btn->click();
    // Rows 1 and 2 of {a, b, c, a} move up together, and the a above them ends up below the block.
    EXPECT_EQ(last_list(spy), (QStringList{b, c, a, a}));
    sel._up_btn->click();  // already at the top
    EXPECT_EQ(spy.count(), 2);
    // Works without selecting again because the selection travelled with b and c to rows 0 and 1;
    // they now return to rows 1 and 2.
    sel._down_btn->click();
    EXPECT_EQ(last_list(spy), (QStringList{a, b, c, a}));
    EXPECT_TRUE(sel._list->item(1)->isSelected());
    EXPECT_TRUE(sel._list->item(2)->isSelected());

    sel._remove_btn->click();
    // Removal goes by selected row, so both copies of a survive.
    EXPECT_EQ(last_list(spy), (QStringList{a, a}));
    EXPECT_FALSE(sel._remove_btn->isEnabled());  // nothing selected now

    EXPECT_TRUE(drop(&sel, {QUrl::fromLocalFile(dir.path()), QUrl::fromLocalFile(c),
                            QUrl::fromLocalFile(b)}));
    // The folder is skipped and the rest is appended in drop order, c before b, not sorted.
    EXPECT_EQ(last_list(spy), (QStringList{a, a, c, b}));
    EXPECT_EQ(sel.get_paths(), last_list(spy));
    EXPECT_FALSE(drop(&sel, {QUrl::fromLocalFile(dir.path())}));
    // One emission each for add, up, down, remove and the accepted drop; the cancelled dialog, the
    // blocked move and the refused drop add none.
    EXPECT_EQ(spy.count(), 5);

    sel._list->item(3)->setSelected(true);
    sel._down_btn->click();  // already at the bottom
    EXPECT_EQ(spy.count(), 5);
}

TEST(FileSelectors, ButtonTextsFollowTheLanguage) {
    i18n::set_language("zh");
    SingleFileSelector single("x");
    MultiFileSelector multi("y");
    const std::vector<std::pair<const char*, QPushButton*>> buttons = {
        {"common.btn.browse", single._browse_btn}, {"file_selector.btn.add", multi._add_btn},
        {"file_selector.btn.remove", multi._remove_btn}, {"file_selector.btn.up", multi._up_btn},
        {"file_selector.btn.down", multi._down_btn},
    };
    // The Chinese texts are copied now because the same buttons are relabelled in place by the
    // switch below.
    std::vector<QString> zh;
    for (const auto& [key, b] : buttons)
        zh.push_back(b->text());
    i18n::set_language("en");
    for (size_t i = 0; i < buttons.size(); ++i) {
        EXPECT_EQ(buttons[i].second->text(), i18n::T(buttons[i].first));
        // Matching T() alone would also pass if both languages gave the same text, so the text
        // must differ from the saved one too.
        EXPECT_NE(buttons[i].second->text(), zh[i]) << buttons[i].first;
    }
    EXPECT_EQ(single._label->text(), "x");  // the caption is the caller's
    // The language outlives this test, so it is put back to zh for whichever test runs next.
    i18n::set_language("zh");
}
