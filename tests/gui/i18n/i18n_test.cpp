/*
 * Checks placeholder filling, table lookup with fallback, and the language switch including Qt's
 * own button texts. The current language is state shared by the whole process, so the tests that
 * switch it go back to "zh" at their end. A switch reaches code through the translator's
 * language_changed signal and reaches existing widgets through Qt events, which have to be
 * processed before the new texts can be read.
 */
#include "gui/i18n/i18n.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <algorithm>
#include <gtest/gtest.h>

// Lets gtest print a QString as readable text. It is found by argument-dependent lookup, so it
// must stand in the global namespace, where QString lives.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// Replacement is one pass from left to right: the value "{x}" put in for {v} is not expanded
// again. Doubled braces give single ones, and a name without an argument or a brace without an end
// stays as written.
TEST(FormatText, PlaceholderTable) {
    struct Case { QString text; i18n::Args args; QString out; };
    const std::vector<Case> cases = {
        {"no placeholders", {}, "no placeholders"},
        {"saved {path}", {{"path", "C:\\a.s4p"}}, "saved C:\\a.s4p"},
        {"{a}-{b}-{a}", {{"a", "1"}, {"b", "2"}}, "1-2-1"},
        {"value {v} not {x}", {{"v", "{x}"}}, "value {x} not {x}"},  // no second pass
        {"{{literal}} {n}", {{"n", "3"}}, "{literal} 3"},
        {"unknown {name} stays", {}, "unknown {name} stays"},
        {"unclosed {brace", {{"brace", "x"}}, "unclosed {brace"},
        {"关键字“{kw}”非法", {{"kw", "a,b"}}, "关键字“a,b”非法"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(i18n::format_text(c.text, c.args), c.out) << c.text.toStdString();
}

TEST(Translation, MergesTablesFallsBackAndSwitchesLanguage) {
    ASSERT_EQ(i18n::language(), "zh");  // built-in language
    const QStringList langs = i18n::languages();
    ASSERT_GE(langs.size(), 2);
    EXPECT_EQ(langs.first(), "zh");
    EXPECT_TRUE(langs.contains("en"));

    // Keys of two tables (the shared one and this test's) are both found.
    EXPECT_EQ(i18n::T("common.btn.browse"), "浏览…");
    EXPECT_EQ(i18n::T("i18n_test.both", {{"n", "2"}}), "两种语言 2 个");
    EXPECT_EQ(i18n::T("no.such.key"), "no.such.key");

    QSignalSpy spy(i18n::translator(), &i18n::Translator::language_changed);
    EXPECT_TRUE(i18n::set_language("en"));
    // Has to stop the test on failure, because last() on an empty spy is not allowed.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.last().at(0).toString(), "en");
    EXPECT_EQ(i18n::T("i18n_test.both", {{"n", "2"}}), "both languages, 2 of them");
    EXPECT_EQ(i18n::T("common.btn.browse"), "Browse…");
    // Missing in English: the Chinese text.
    EXPECT_EQ(i18n::T("i18n_test.only_zh"), "仅中文");
    EXPECT_TRUE(i18n::has_text("zh", "i18n_test.only_zh"));
    EXPECT_FALSE(i18n::has_text("en", "i18n_test.only_zh"));

    // Choosing the current language succeeds without a signal, whereas an unknown one returns
    // false and leaves the language alone. The spy's count therefore stays at 1.
    EXPECT_TRUE(i18n::set_language("en"));  // no change: no signal
    EXPECT_FALSE(i18n::set_language("fr"));  // unknown: refused
    EXPECT_EQ(i18n::language(), "en");
    EXPECT_EQ(spy.count(), 1);

    EXPECT_TRUE(i18n::set_language("zh"));
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(i18n::T("common.btn.browse"), "浏览…");

    // Reloading reads the same tables again.
    i18n::reload_tables();
    EXPECT_EQ(i18n::T("i18n_test.only_zh"), "仅中文");
}

TEST(I18n, QtsOwnTextsFollowTheLanguage) {
    // The standard buttons of a dialog, as Qt itself words them.
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    auto texts = [&box] {
        return QStringList{box.button(QDialogButtonBox::Ok)->text(), box.button(QDialogButtonBox::Cancel)->text()};
    };
    // The box was made before the translation is installed, so its buttons show that existing
    // widgets are relabelled too.
    ASSERT_TRUE(i18n::set_language("zh"));
    ASSERT_TRUE(i18n::install_toolkit_translation());  // the start of the application
    QApplication::processEvents();  // the language-change events reach the buttons
    const QStringList zh = texts();
    ASSERT_TRUE(i18n::set_language("en"));
    QApplication::processEvents();
    const QStringList en = texts();
    EXPECT_EQ(en, (QStringList{"OK", "Cancel"}));
    // Each button text needs at least one character from the range of Chinese ideographs, so the
    // check does not depend on Qt's exact wording.
    for (const QString& t : zh)
        EXPECT_TRUE(std::any_of(t.begin(), t.end(), [](QChar c) { return c.unicode() >= 0x4e00 && c.unicode() < 0xa000; }))
            << t.toStdString();
    ASSERT_TRUE(i18n::set_language("zh"));
    QApplication::processEvents();
    EXPECT_EQ(texts(), zh);
    // A message box made now speaks the language too.
    QMessageBox msg(QMessageBox::Warning, "t", "x", QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(msg.button(QMessageBox::Cancel)->text(), zh[1]);
}
