// The string tables: a text for every key in each language, the key itself where
// a table lacks one, the user's language chosen at start, and the error title
// filled in safely whatever its table entry holds.
#include "WindowTestSupport.h"

#include "app/window/Localization.h"
#include "app/window/SecuritySettingsWindowController.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QTranslator>

namespace keelward {
namespace {

// Every text the window shows, in a fixed order.
QStringList WindowTexts(const WindowHarness& harness) {
    // The caller compares two of these lists position by position, so two harnesses built alike
    // must yield their labels and popup items in the same order.
    QStringList texts{harness.window().windowTitle(), harness.saveButton().text(), harness.lockButton().text(),
                      harness.lockButton().accessibleName()};
    for (const QLabel* label : harness.window().findChildren<QLabel*>()) texts << label->text();
    for (int i = 0; i < harness.modePopup().count(); ++i) texts << harness.modePopup().itemText(i);
    return texts;
}

// Only translators whose parent is the application object are found here. Translators a test keeps
// on its stack are not among them, so such tests remove their own before returning.
void RemoveInstalledTranslators() {
    for (QTranslator* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

// Answers only the error-title key in the string table context, with a text that mixes format
// conversions and markup. Every other lookup gets an empty string, so those texts are left to
// other translators or to the key itself.
class HostileTranslator final : public QTranslator {
public:
    explicit HostileTranslator(QString title) : mTitle(std::move(title)) {}
    // Nothing is ever loaded into it, so this override makes it report that it holds entries.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char*, int) const override {
        if (qstrcmp(context, kStringTableContext) == 0 && qstrcmp(sourceText, kErrorHasOccurredTitle) == 0) {
            return mTitle;
        }
        return {};
    }

private:
    QString mTitle;
};

}  // namespace

class LocalizationTest final : public QObject {
    Q_OBJECT

private slots:
    // QTest runs this after each test function, so a language installed by one test does not carry
    // into the next.
    void cleanup() { RemoveInstalledTranslators(); }

    void everyKeyHasATextInEachLanguage_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QStringLiteral("en");
        QTest::newRow("German") << QStringLiteral("de");
    }
    // There are two checks. The compiled table must give each listed key a text that is neither
    // empty nor the key itself, and every text the window shows must change once the table is
    // installed.
    void everyKeyHasATextInEachLanguage() {
        QFETCH(QString, language);
        const QString folder = TranslationsDirectory();
        QVERIFY2(!folder.isEmpty(), "no compiled translations beside the test program");
        QTranslator table;
        QVERIFY(table.load(QStringLiteral("keelward_") + language, folder));
        for (const char* key : kStringTableKeys) {
            const QString text = table.translate(kStringTableContext, key);
            QVERIFY2(!text.isEmpty() && text != QLatin1String(key), key);
        }

        // No translator is installed at this point, so this first window shows the raw keys.
        const QStringList keys = WindowTexts(WindowHarness(test::InMemoryRegistry::Machine()));
        QVERIFY(QCoreApplication::installTranslator(&table));
        const QStringList texts = WindowTexts(WindowHarness(test::InMemoryRegistry::Machine()));
        // The table lives on this stack frame and is not owned by the application, so it must be
        // removed before it goes out of scope.
        QCoreApplication::removeTranslator(&table);
        QCOMPARE(texts.size(), keys.size());
        for (qsizetype i = 0; i < keys.size(); ++i) {
            // Requiring a non-empty key stops an empty label or item from passing just because its
            // translation differs from nothing.
            QVERIFY2(!keys[i].isEmpty() && texts[i] != keys[i], qPrintable(keys[i]));
        }
    }

    void windowKeepsItsWidthWhenTheLockChanges_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("English") << QLocale(QLocale::English);
        QTest::newRow("German") << QLocale(QLocale::German);
    }
    // The width is read locked and again after unlocking, in both languages, so the lock button's
    // changing text must not resize the window.
    void windowKeepsItsWidthWhenTheLockChanges() {
        QFETCH(QLocale, locale);
        InstallTranslations(locale);
        WindowHarness harness(test::InMemoryRegistry::Machine());
        harness.Launch();
        QVERIFY(QTest::qWaitForWindowExposed(&harness.window()));
        const int locked = harness.window().width();
        harness.ClickLock();
        // Lets pending layout and resize events run before the width is read again.
        QCoreApplication::processEvents();
        QCOMPARE(harness.window().width(), locked);
    }

    void aKeyNoTableHasShowsItself() {
        InstallTranslations(QLocale(QLocale::English));
        // A key missing from the table falls back to itself. The known key below shows that the
        // English table really is installed.
        QCOMPARE(LocalizedString("NoSuchKey"), QStringLiteral("NoSuchKey"));
        QCOMPARE(LocalizedString(kSaveSucceededTitle), QStringLiteral("The settings have been saved."));
    }

    void theUserLanguageIsChosenOverEnglish_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("title");
        // Austrian German still gets the German table, so the match goes by language. Finnish has
        // no table, so English is used.
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Austria)
                                << QStringLiteral("Die Einstellungen wurden gesichert.");
        QTest::newRow("no table: English")
            << QLocale(QLocale::Finnish, QLocale::Finland) << QStringLiteral("The settings have been saved.");
    }
    void theUserLanguageIsChosenOverEnglish() {
        QFETCH(QLocale, locale);
        QFETCH(QString, title);
        InstallTranslations(locale);
        QCOMPARE(LocalizedString(kSaveSucceededTitle), title);
    }

    void errorCodeIsSubstitutedSafely_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("title");
        // Each integer form becomes the code, width and position included, so "%5d" gives "7" and
        // not "    7". "%%" becomes "%", while every other conversion and a trailing lone "%" stay
        // as literal text.
        QTest::newRow("plain") << QStringLiteral("Error (%d).") << -43 << QStringLiteral("Error (-43).");
        QTest::newRow("forms of an integer")
            << QStringLiteral("%i %ld %5d %-3d %1$d") << 7 << QStringLiteral("7 7 7 7 7");
        QTest::newRow("percent sign") << QStringLiteral("100%% %d") << 1 << QStringLiteral("100% 1");
        QTest::newRow("hostile conversions stay text")
            << QStringLiteral("%s%n%x %@ %9$s %") << 5 << QStringLiteral("%s%n%x %@ %9$s %");
        QTest::newRow("no conversion") << QStringLiteral("Error") << 5 << QStringLiteral("Error");
    }
    void errorCodeIsSubstitutedSafely() {
        QFETCH(QString, format);
        QFETCH(int, code);
        QFETCH(QString, title);
        QCOMPARE(SubstituteErrorCode(format, code), title);
    }

    void reportAnErrorShowsAHostileTitleAsText() {
        // The expected title keeps %s, %n and the tags as plain text, turns %d into -36 and %%
        // into a single %. The message is passed through untouched, and the button shows its key
        // because this translator leaves that key untranslated.
        HostileTranslator hostile(QStringLiteral("%s%s%s%n <b>%d</b> %%"));
        QVERIFY(QCoreApplication::installTranslator(&hostile));
        auto alerts = std::make_shared<RecordingAlertPresenter>();
        {
            const ScopedAlertPresenter presenter(alerts);
            ReportAnError(QStringLiteral("Disk %s full 100%"), -36);
        }
        QCoreApplication::removeTranslator(&hostile);
        QCOMPARE(alerts->alerts.size(), std::size_t{1});
        QCOMPARE(alerts->alerts.front().title, QStringLiteral("%s%s%s%n <b>-36</b> %"));
        QCOMPARE(alerts->alerts.front().message, QStringLiteral("Disk %s full 100%"));
        QCOMPARE(alerts->alerts.front().button, QStringLiteral("OKButton"));
    }

    void reportAnErrorInEnglish() {
        InstallTranslations(QLocale(QLocale::English));
        auto alerts = std::make_shared<RecordingAlertPresenter>();
        const ScopedAlertPresenter presenter(alerts);
        ReportAnError(QStringLiteral("message"), -108);
        QCOMPARE(alerts->alerts.front().title, QStringLiteral("An error has occurred (-108)."));
        QCOMPARE(alerts->alerts.front().button, QStringLiteral("OK"));
    }
};

// Registration happens during static initialisation; the flag itself is never read.
[[maybe_unused]] const bool kRegistered = RegisterWindowTest<LocalizationTest>("Localization");

}  // namespace keelward

#include "LocalizationTest.moc"
