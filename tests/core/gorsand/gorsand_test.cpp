/*
 * Checks that settings written through one SettingsManager come back from the next one, and how
 * stored texts, numbers and truth values convert when read. The fixture sends Qt's user-scope
 * stores to a fresh temporary folder before a test body runs, and raw() opens the same store to
 * plant values that the manager's typed setters would not write. Restart tests close the first
 * manager in its own block and then build a second. The conversion tests run over tables of stored
 * values with the expected result beside each.
 */
#include "core/gorsand/gorsand.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

using gorsand::SettingsManager;

namespace {

// Points the native user store at a private folder for the life of a test, so
// that no test can see or change a real user's settings.
class SettingsStoreTest : public ::testing::Test {
protected:
    // QSettings::setPath affects stores opened after the call, so it has to run before a test
    // builds a manager or calls raw(). A failed ASSERT here makes GoogleTest skip the test body,
    // so no store is opened without the private folder.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.path());
    }

    // The raw store the manager uses, for planting values of any type.
    static std::unique_ptr<QSettings> raw() { return std::make_unique<QSettings>("Orvanta", "Vantrel"); }

    // On Unix, Qt keeps a native store under the scope's path as organisation folder, then
    // application name with .conf. The two names must match those in raw().
    QString store_file() const { return dir_.path() + "/Orvanta/Vantrel.conf"; }

    // GoogleTest builds a new fixture for each test, so each begins with an empty folder. It is
    // removed with the fixture, after the stores local to the test body are gone.
    QTemporaryDir dir_;
};

TEST_F(SettingsStoreTest, ValuesSurviveARestartAndLandInTheOrganisationsStore) {
    {
        // QSettings writes pending changes when it is destroyed, so this block has to end before
        // the file check and the second manager.
        SettingsManager s;
        s.set_path(SettingsManager::KEY_EXE_PATH, QString("/opt/engine/com engine"));
        s.set_path(SettingsManager::KEY_LAST_CONFIG, QString("/data/book.xlsx"));
        s.set(SettingsManager::KEY_LAST_FEXT_FILES, "/d/f1.s4p\n/d/f2.s4p");
        s.set_exec_mode("matlab");
        s.set_bool(SettingsManager::KEY_CLOSE_FIGURES, false);
        s.set_bool(SettingsManager::KEY_SCPI_AUTOSTART, true);
        s.set_int(SettingsManager::KEY_QUIET_SECONDS, 300);
        s.set_int(SettingsManager::KEY_SCPI_PORT, 5026);
        s.set(SettingsManager::KEY_FEEDBACK_CONTACT, "工程师 <a@b.c>");
    }
    ASSERT_TRUE(QFile::exists(store_file())) << store_file().toStdString();

    SettingsManager t;  // the next start of the application
    EXPECT_EQ(t.get_path(SettingsManager::KEY_EXE_PATH), QString("/opt/engine/com engine"));
    EXPECT_EQ(t.get_path(SettingsManager::KEY_LAST_CONFIG), QString("/data/book.xlsx"));
    EXPECT_EQ(t.get(SettingsManager::KEY_LAST_FEXT_FILES), "/d/f1.s4p\n/d/f2.s4p");
    EXPECT_EQ(t.get_exec_mode(), "matlab");
    // The defaults in these reads differ from the stored values (true against false, 120 against
    // 300, 1 against 5026), so a lost value cannot pass by falling back.
    EXPECT_FALSE(t.get_bool(SettingsManager::KEY_CLOSE_FIGURES, true));
    EXPECT_TRUE(t.get_bool(SettingsManager::KEY_SCPI_AUTOSTART, false));
    EXPECT_EQ(t.get_int(SettingsManager::KEY_QUIET_SECONDS, 120), 300);
    EXPECT_EQ(t.get_int(SettingsManager::KEY_SCPI_PORT, 1), 5026);
    EXPECT_EQ(t.get(SettingsManager::KEY_FEEDBACK_CONTACT), "工程师 <a@b.c>");

    // Keys never written give the defaults, also after the restart.
    EXPECT_EQ(t.get(SettingsManager::KEY_LAST_NOISE), "");
    EXPECT_EQ(t.get(SettingsManager::KEY_LAST_NOISE, "x"), "x");
    EXPECT_EQ(t.get_path(SettingsManager::KEY_MCR_PATH), std::nullopt);
    // With no default argument an absent truth value reads as true and an absent number as 0; an
    // explicit default replaces both.
    EXPECT_TRUE(t.get_bool(SettingsManager::KEY_CLEAR_RESULTS));
    EXPECT_FALSE(t.get_bool(SettingsManager::KEY_CLEAR_RESULTS, false));
    EXPECT_EQ(t.get_int(SettingsManager::KEY_PARALLEL_CASES), 0);
    EXPECT_EQ(t.get_int(SettingsManager::KEY_PARALLEL_CASES, 1), 1);

    // The four groups are sections of the organisation's store.
    QSettings raw_store("Orvanta", "Vantrel");
    // Reads by literal key text, which pins the names in the file: changing the text behind a key
    // constant would orphan settings already saved, and fails here.
    EXPECT_EQ(raw_store.value("paths/exe_path").toString(), "/opt/engine/com engine");
    EXPECT_EQ(raw_store.value("run/quiet_seconds").toString(), "300");
}

TEST_F(SettingsStoreTest, EmptyStoreGivesTheDefaults) {
    SettingsManager s;
    // Keys are plain text, so a key without a constant works too.
    EXPECT_EQ(s.get("files/anything"), "");
    EXPECT_EQ(s.get_path(SettingsManager::KEY_LAST_THRU), std::nullopt);
    EXPECT_EQ(s.get_exec_mode(), "exe");
    EXPECT_TRUE(s.get_bool(SettingsManager::KEY_CLOSE_FIGURES));
    EXPECT_EQ(s.get_int(SettingsManager::KEY_QUIET_SECONDS), 0);
    EXPECT_EQ(s.get("files/anything", "dflt"), "dflt");
    EXPECT_FALSE(s.get_bool(SettingsManager::KEY_SCPI_AUTOSTART, false));
    EXPECT_EQ(s.get_int(SettingsManager::KEY_QUIET_SECONDS, 120), 120);
}

TEST_F(SettingsStoreTest, ClearedPathKeepsTheKeyWithAnEmptyText) {
    {
        SettingsManager s;
        s.set_path(SettingsManager::KEY_LAST_THRU, QString("/x/thru.s4p"));
        // Clearing a path writes the empty text instead of removing the key. With the key removed,
        // the later get with "dflt" would return "dflt" and not "".
        s.set_path(SettingsManager::KEY_LAST_THRU, std::nullopt);
        s.set_path(SettingsManager::KEY_LAST_NOISE, QString(""));
        EXPECT_EQ(s.get_path(SettingsManager::KEY_LAST_THRU), std::nullopt);
    }
    SettingsManager t;
    EXPECT_TRUE(t.store().contains(SettingsManager::KEY_LAST_THRU));
    EXPECT_EQ(t.get(SettingsManager::KEY_LAST_THRU, "dflt"), "");  // present, holding the empty text
    // get tells an absent key from an empty one, while get_path gives nullopt for both.
    EXPECT_EQ(t.get_path(SettingsManager::KEY_LAST_THRU), std::nullopt);
    EXPECT_EQ(t.get_path(SettingsManager::KEY_LAST_NOISE), std::nullopt);
}

// Nothing is trimmed, checked for existence or changed in case, on the way in or out.
TEST_F(SettingsStoreTest, PathsAndModeAreKeptAsStored) {
    SettingsManager s;
    s.set_path(SettingsManager::KEY_SCRIPT_DIR, QString("  /odd/ path  "));
    EXPECT_EQ(s.get_path(SettingsManager::KEY_SCRIPT_DIR), QString("  /odd/ path  "));
    s.set_path(SettingsManager::KEY_EXE_PATH, QString("/does/not/exist"));
    EXPECT_EQ(s.get_path(SettingsManager::KEY_EXE_PATH), QString("/does/not/exist"));
    s.set_exec_mode("MATLAB");
    // Looks past the getter, to show that the capitals are in the store itself.
    EXPECT_EQ(s.store().value(SettingsManager::KEY_EXEC_MODE).toString(), "MATLAB");
    EXPECT_EQ(s.get_exec_mode(), "MATLAB");
}

// Common part of the case tables. The derived structs are aggregates, so each row wraps name and
// stored value in inner braces for this base.
struct StoredCase {
    const char* name;
    QVariant stored;
};

struct BoolCase : StoredCase {
    bool expected;  // with default true; an absent key is not among these
};

// Each stored value is read twice: as the live store holds it (typed) and after
// a restart, when the file gives every value back as text.
TEST_F(SettingsStoreTest, TruthValuesFollowTheThreeTrueWords) {
    // The value's text is compared with true, yes and 1, ignoring case, so a whole number 1 counts
    // but 2 does not. Blanks are not trimmed, and a present value that matches none gives false
    // even when the default is true.
    const BoolCase cases[] = {
        {{"text true", QString("true")}, true},
        {{"text TrUe", QString("TrUe")}, true},
        {{"text YES", QString("YES")}, true},
        {{"text yes", QString("yes")}, true},
        {{"text 1", QString("1")}, true},
        {{"whole number 1", 1}, true},
        {{"truth value true", true}, true},
        {{"truth value false", false}, false},
        {{"text false", QString("false")}, false},
        {{"text on", QString("on")}, false},
        {{"text 2", QString("2")}, false},
        {{"whole number 0", 0}, false},
        {{"whole number 2", 2}, false},
        {{"empty text", QString("")}, false},
        {{"true with a leading blank", QString(" true")}, false},
        {{"true with a trailing blank", QString("true ")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary store is destroyed at the end of this statement, which writes the value
        // out before the manager opens its own store.
        raw()->setValue("run/flag", c.stored);
        {
            SettingsManager s(raw());
            EXPECT_EQ(s.get_bool("run/flag", true), c.expected);
            EXPECT_EQ(s.get_bool("run/flag", false), c.expected);
        }
        SettingsManager restarted;
        // The default is the opposite of the expected value, so falling back would fail.
        EXPECT_EQ(restarted.get_bool("run/flag", !c.expected), c.expected);
    }
}

struct IntCase : StoredCase {
    long long expected;  // with default -7
};

TEST_F(SettingsStoreTest, WholeNumbersFromTextsNumbersAndTruthValues) {
    // Blanks around a number are accepted, but "12.5" gives the default instead of 12. 1LL << 40
    // is 1099511627776, which needs a 64-bit result, and the twenty-digit text exceeds even that
    // range.
    const IntCase cases[] = {
        {{"text 120", QString("120")}, 120},
        {{"text with blanks", QString("  42 ")}, 42},
        {{"text with sign", QString("-15")}, -15},
        {{"text with plus", QString("+8")}, 8},
        {{"whole number", 5026}, 5026},
        {{"large whole number", 1LL << 40}, 1LL << 40},
        {{"text 12.5", QString("12.5")}, -7},
        {{"text abc", QString("abc")}, -7},
        {{"empty text", QString("")}, -7},
        {{"blank text", QString("   ")}, -7},
        {{"text beyond 64 bits", QString("99999999999999999999")}, -7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        raw()->setValue("run/n", c.stored);
        {
            SettingsManager s(raw());
            EXPECT_EQ(s.get_int("run/n", -7), c.expected);
        }
        SettingsManager restarted;
        EXPECT_EQ(restarted.get_int("run/n", -7), c.expected);
    }
}

// There is no restart here because the results would differ: a live 12.9 truncates to 12, but as
// text it would give the default, as "12.5" does above.
TEST_F(SettingsStoreTest, TypedValuesInTheLiveStoreConvert) {
    // What a store that keeps types (the Windows registry, a live QSettings)
    // hands back before any restart.
    const IntCase cases[] = {
        {{"float truncates toward zero", 12.9}, 12},
        {{"negative float", -3.7}, -3},
        {{"truth value true", true}, 1},
        {{"truth value false", false}, 0},
        {{"list", QStringList{"1", "2"}}, -7},
        {{"nan", std::numeric_limits<double>::quiet_NaN()}, -7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same QSettings object takes the value and then moves into the manager, so the type
        // is kept. After the move this pointer is null.
        auto store = raw();
        store->setValue("run/n", c.stored);
        SettingsManager s(std::move(store));
        EXPECT_EQ(s.get_int("run/n", -7), c.expected);
    }
}

TEST_F(SettingsStoreTest, GetGivesTheTextOfOtherValues) {
    auto store = raw();
    store->setValue("run/n", 42);
    store->setValue("run/x", 0.5);
    SettingsManager s(std::move(store));
    EXPECT_EQ(s.get("run/n"), "42");
    EXPECT_EQ(s.get("run/x"), "0.5");
}

}  // namespace
