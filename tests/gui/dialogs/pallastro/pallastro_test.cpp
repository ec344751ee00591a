/*
 * Drives the parameter dialog through its own widgets and checks the warning, the result code and
 * the returned pair. Message boxes go to a FakeDialogs recorder, so a refused keyword can be
 * examined without a box that waits for a user. Most tests press OK on a dialog that was never
 * shown; two run exec() and act from a timer, because exec() returns only once the dialog is
 * finished. The language is shared by the whole process, so the test that switches it sets it
 * back.
 */
#include "gui/dialogs/pallastro/pallastro.h"

#include "gui/i18n/i18n.h"
#include "gui/widgets/helpers/dialogs.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using pallastro::InsertParamDialog;
using widget_helpers::DialogKind;
using widget_helpers::FakeDialogs;

// GoogleTest finds this through the namespace of QString, the global one. Moved into the unnamed
// namespace below, it would no longer be picked up for failure messages.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Clicking the real button sends the press through the dialog's own connections, so the keyword
// check runs as it would for a user.
void press_ok(InsertParamDialog& d) { d._buttons->button(QDialogButtonBox::Ok)->click(); }

}  // namespace

TEST(InsertParamDialog, KeywordChecksTable) {
    struct Case {
        QString keyword;
        QString value;
        const char* warning;  // nullptr: accepted
        // In a refused row kw_out is the keyword the warning must quote, and val_out is not read.
        QString kw_out, val_out;
    };
    // Trimming comes before both checks. A tab or newline at the ends is dropped and accepted,
    // while the same character between letters is refused; three blanks become empty and give the
    // empty-keyword warning, not the invalid one. A comma is refused in the keyword only.
    const std::vector<Case> cases = {
        {"  f_b  ", "0", nullptr, "f_b", "0"},
        {"\tf_b\n", "0", nullptr, "f_b", "0"},  // trimmed, no error
        {"my key", "0", nullptr, "my key", "0"},
        {"x", "", nullptr, "x", ""},
        {"x", "  1.5 ", nullptr, "x", "1.5"},
        {"x", "1,2", nullptr, "x", "1,2"},      // the value is not examined
        {"", "0", "param_panel.dlg.insert.empty_keyword", "", ""},
        {"   ", "0", "param_panel.dlg.insert.empty_keyword", "", ""},
        {" a,b ", "0", "param_panel.dlg.insert.invalid_keyword", "a,b", ""},
        {"a\tb", "0", "param_panel.dlg.insert.invalid_keyword", "a\tb", ""},
        {"a\nb", "0", "param_panel.dlg.insert.invalid_keyword", "a\nb", ""},
        {"a\rb", "0", "param_panel.dlg.insert.invalid_keyword", "a\rb", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyword.toStdString());
        // A new recorder for each row keeps the call count down to that row's single press.
        FakeDialogs fake;
        InsertParamDialog d;
        d._kw_edit->setText(c.keyword);
        d._val_edit->setText(c.value);
        press_ok(d);
        if (!c.warning) {
            EXPECT_TRUE(fake.calls.empty());
            EXPECT_EQ(d.result(), QDialog::Accepted);
            ASSERT_TRUE(d.result_data().has_value());
            EXPECT_EQ(d.result_data()->first, c.kw_out);
            EXPECT_EQ(d.result_data()->second, c.val_out);
        } else {
            ASSERT_EQ(fake.calls.size(), 1u);  // one warning per press
            EXPECT_EQ(fake.calls[0].kind, DialogKind::Warning);
            EXPECT_EQ(fake.calls[0].parent, &d);
            EXPECT_EQ(fake.calls[0].caption, i18n::T("param_panel.dlg.insert.title"));
            EXPECT_EQ(fake.calls[0].text, i18n::T(c.warning, {{"kw", c.kw_out}}));
            // A dialog that was never finished reports 0, the value of Rejected, so this shows
            // that the refused press did not accept it.
            EXPECT_NE(d.result(), QDialog::Accepted);
            EXPECT_FALSE(d.result_data().has_value());
            EXPECT_EQ(d._kw_edit->text(), c.keyword);  // edits keep what was typed
            EXPECT_EQ(d._val_edit->text(), c.value);
        }
    }
}

TEST(InsertParamDialog, InvalidKeywordMessageNamesTheTrimmedKeyword) {
    FakeDialogs fake;
    InsertParamDialog d;
    d._kw_edit->setText("  bad,kw ");
    press_ok(d);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_TRUE(fake.calls[0].text.contains("bad,kw"));
    // Guards against a message whose placeholder was left unfilled.
    EXPECT_FALSE(fake.calls[0].text.contains("{kw}"));
    EXPECT_FALSE(fake.calls[0].text.contains("  bad,kw "));
}

TEST(InsertParamDialog, BuiltStateAndLimits) {
    InsertParamDialog d;
    EXPECT_EQ(d.minimumWidth(), 360);
    EXPECT_EQ(d._val_edit->text(), "0");
    EXPECT_TRUE(d._kw_edit->text().isEmpty());
    EXPECT_TRUE(d._hint->wordWrap());
    EXPECT_EQ(d._hint->styleSheet(), "color:#555; font-size:11px;");
    EXPECT_FALSE(d.result_data().has_value());  // never run

    QTest::keyClicks(d._kw_edit, QString(65, QLatin1Char('k')));
    EXPECT_EQ(d._kw_edit->text().size(), 64);
    // The field already holds "0" and the typed text is added behind it: 1 + 100 = 101. The
    // keyword's limit of 64 therefore does not apply here.
    QTest::keyClicks(d._val_edit, QString(100, QLatin1Char('9')));
    EXPECT_EQ(d._val_edit->text().size(), 101);
}

TEST(InsertParamDialog, CancelEscapeAndCloseAreRejected) {
    const std::vector<std::pair<const char*, std::function<void(InsertParamDialog&)>>> ways = {
        {"cancel", [](InsertParamDialog& d) { d._buttons->button(QDialogButtonBox::Cancel)->click(); }},
        {"escape", [](InsertParamDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"close", [](InsertParamDialog& d) { d.close(); }},
    };
    for (const auto& [name, way] : ways) {
        SCOPED_TRACE(name);
        InsertParamDialog d;
        // With a keyword that would pass, the missing result can come only from the way the dialog
        // was left, not from the check.
        d._kw_edit->setText("valid_kw");
        // A real modal run, ended from the event loop.
        QTimer::singleShot(0, &d, [&d, way = way] { way(d); });
        EXPECT_EQ(d.exec(), QDialog::Rejected);
        EXPECT_FALSE(d.result_data().has_value());
    }
}

TEST(InsertParamDialog, AcceptedThroughARealModalRun) {
    InsertParamDialog d;
    // The timer is set before exec() because exec() blocks, and it fires once the dialog's event
    // loop runs. Passing the dialog as context drops the call if the dialog is gone first.
    QTimer::singleShot(0, &d, [&d] {
        QTest::keyClicks(d._kw_edit, " new_kw ");
        press_ok(d);
    });
    EXPECT_EQ(d.exec(), QDialog::Accepted);
    ASSERT_TRUE(d.result_data().has_value());
    EXPECT_EQ(d.result_data()->first, "new_kw");
    EXPECT_EQ(d.result_data()->second, "0");
}

TEST(InsertParamDialog, LanguageSwitchRelabels) {
    i18n::set_language("zh");
    InsertParamDialog d;
    // Getters are stored, not strings, so the same widgets can be read again after the switch.
    const std::vector<std::pair<const char*, std::function<QString()>>> texts = {
        {"param_panel.dlg.insert.title", [&] { return d.windowTitle(); }},
        {"param_panel.dlg.insert.hint", [&] { return d._hint->text(); }},
        {"param_panel.dlg.insert.keyword", [&] { return d._kw_label->text(); }},
        {"param_panel.dlg.insert.value", [&] { return d._val_label->text(); }},
    };
    std::vector<QString> zh;
    for (const auto& [key, get] : texts)
        zh.push_back(get());
    i18n::set_language("en");
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i].second(), i18n::T(texts[i].first)) << texts[i].first;
        // Equality with T alone would also hold if the switch had done nothing, so the text must
        // differ from the first reading too.
        EXPECT_NE(texts[i].second(), zh[i]) << texts[i].first;
    }
    i18n::set_language("zh");
}
