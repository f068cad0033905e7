/*
 * Works ImportPatternDialog through its child widgets and checks what the form shows, which input
 * it refuses and what it hands back. Form collects the widgets from the dialog's object tree; a
 * test then picks presets or parts, clicks a button by its text, and reads result(), choice() and
 * chosenPattern(). The dialogs are not run with exec() here, so the state after a click can be
 * read directly. Where a warning box is expected, a ModalScript has to be prepared before the
 * click to answer it.
 */
#include <QtTest>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "library/ImportPatternDialog.h"
#include "support/ModalScript.h"
#include "support/TestMain.h"

using TestSupport::clickButton;
using TestSupport::ModalScript;
using TestSupport::pressButton;

namespace {

// Builds a saved pattern. The fixed id 5 differs from the -1 that a pattern chosen from the form
// carries.
ImportPattern pattern(const QString &name, const QString &delimiter, const QStringList &keys)
{
    ImportPattern p;
    p.id = 5;
    p.name = name;
    p.delimiter = delimiter;
    p.fieldOrder = keys;
    return p;
}

// The dialog's widgets as the host sees them.
struct Form {
    QComboBox *preset = nullptr;
    QList<QComboBox *> parts;
    QLineEdit *separator = nullptr;
    QLineEdit *name = nullptr;
    ImportPatternDialog *dialog = nullptr;

    explicit Form(ImportPatternDialog *d) : dialog(d)
    {
        // The widgets are told apart by their order in the dialog: first the preset combo box,
        // then the parts, and for line edits the separator before the name. Another combo box or
        // line edit placed ahead of these would shift them all.
        QList<QComboBox *> combos = d->findChildren<QComboBox *>();
        preset = combos.takeFirst();
        parts = combos;
        const QList<QLineEdit *> edits = d->findChildren<QLineEdit *>();
        separator = edits.at(0);
        name = edits.at(1);
    }
    // The label must match an item exactly: findText gives -1 for an unknown one, and that clears
    // the selection.
    void pick(int part, const QString &label) { parts.at(part)->setCurrentIndex(parts.at(part)->findText(label)); }
    QStringList keys() const
    {
        // Reads the item data and not the visible label, giving one key per part, with "none" for
        // a part that is not present.
        QStringList k;
        for (QComboBox *c : parts)
            k.append(c->currentData().toString());
        return k;
    }
    void press(const QString &text) { QVERIFY(clickButton(dialog, text)); }
};

} // namespace

class TestImportPatternDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsWithTheDefaultForm()
    {
        // Names and folder contain markup on purpose: it has to appear as typed and not be
        // rendered.
        const QList<ImportPattern> saved{pattern("<b>Mine</b>", "_", {"song_id", "artist", "title"}),
                                         pattern("Two", " ", {"title", "artist"})};
        ImportPatternDialog dialog("/songs/<i>pop</i>", saved);
        const Form form(&dialog);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("How Are These Files Named?"));
        // 3 is the value before a button has been chosen; a refused form and Cancel leave it in
        // place too.
        QCOMPARE(int(dialog.choice()), 3);
        auto *folderLabel = dialog.findChildren<QLabel *>().first();
        QCOMPARE(folderLabel->text(), QStringLiteral("Folder: /songs/<i>pop</i>"));
        QCOMPARE(folderLabel->textFormat(), Qt::PlainText);

        QStringList presets;
        for (int i = 0; i < form.preset->count(); ++i)
            presets.append(form.preset->itemText(i));
        // Entry 0 stands for a new pattern, so saved pattern i sits at index i + 1.
        QCOMPARE(presets, (QStringList{"-- New Pattern --", "<b>Mine</b>", "Two"}));
        QCOMPARE(form.separator->text(), QStringLiteral("-"));
        QCOMPARE(form.separator->maxLength(), 3);
        // Two saved patterns, so the suggested name takes the next number, 3.
        QCOMPARE(form.name->text(), QStringLiteral("Pattern 3"));
        QCOMPARE(form.keys(), (QStringList{"artist", "title", "song_id", "none"}));
        QVERIFY(form.parts.at(3)->isEnabled());
        // The first part has just the four fields. The third and fourth have a "not present" entry
        // behind them, at index 4.
        QCOMPARE(form.parts.at(0)->count(), 4);
        QCOMPARE(form.parts.at(2)->itemText(4), QStringLiteral("(not present - only 2 parts)"));
        QCOMPARE(form.parts.at(3)->itemText(4), QStringLiteral("(not present - only 3 parts)"));
        QCOMPARE(form.parts.at(0)->itemText(3), QStringLiteral("Track #"));
        QCOMPARE(form.parts.at(0)->itemData(3).toString(), QStringLiteral("track_number"));
    }

    void thirdPartSwitchesTheFourth()
    {
        ImportPatternDialog dialog("/songs", {});
        Form form(&dialog);
        // Set first, so that the fall back to "none" below is a visible change.
        form.pick(3, "Track #");
        form.pick(2, "(not present - only 2 parts)");
        QVERIFY(!form.parts.at(3)->isEnabled());
        QCOMPARE(form.keys().at(3), QStringLiteral("none"));
        form.pick(2, "Title");
        QVERIFY(form.parts.at(3)->isEnabled());
        // Enabling the fourth part again does not bring back the "Track #" it had before.
        QCOMPARE(form.keys().at(3), QStringLiteral("none"));
    }

    void savedPatternsFillTheForm()
    {
        const QList<ImportPattern> saved{pattern("Four", "_", {"song_id", "artist", "title", "track_number"}),
                                         pattern("Two", " ", {"title", "artist"})};
        ImportPatternDialog dialog("/songs", saved);
        Form form(&dialog);
        form.preset->setCurrentIndex(1);
        QCOMPARE(form.keys(), (QStringList{"song_id", "artist", "title", "track_number"}));
        QCOMPARE(form.separator->text(), QStringLiteral("_"));
        form.preset->setCurrentIndex(2);
        // A pattern with two fields fills the remaining parts with "none", and an absent third
        // part disables the fourth.
        QCOMPARE(form.keys(), (QStringList{"title", "artist", "none", "none"}));
        QVERIFY(!form.parts.at(3)->isEnabled());
        QCOMPARE(form.name->text(), QStringLiteral("Two"));
        // Back to "-- New Pattern --": the form keeps what it shows.
        form.preset->setCurrentIndex(0);
        QCOMPARE(form.keys(), (QStringList{"title", "artist", "none", "none"}));
        QCOMPARE(form.separator->text(), QStringLiteral(" "));

        // The initial pattern is not among the saved ones, so the preset stays at entry 0 while
        // the form takes its values in place of the defaults.
        ImportPatternDialog edited("/songs", saved, nullptr, pattern("Initial", "~", {"artist", "title", "song_id"}));
        const Form editedForm(&edited);
        QCOMPARE(editedForm.preset->currentIndex(), 0);
        QCOMPARE(editedForm.name->text(), QStringLiteral("Initial"));
        QCOMPARE(editedForm.separator->text(), QStringLiteral("~"));
        QCOMPARE(editedForm.keys(), (QStringList{"artist", "title", "song_id", "none"}));
    }

    // An empty warning marks a row that must be accepted, with keys as the expected field order;
    // the other rows must be refused under the given box title.
    void validatesBeforeApplying_data()
    {
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QStringList>("keys");
        const QStringList two{"Artist", "Title", "(not present - only 2 parts)", "(not present - only 3 parts)"};
        // The name is padded to show that it is trimmed, and the two absent parts must leave no
        // "none" in the keys.
        QTest::newRow("two parts") << "-" << two << " Mine " << QString() << QStringList{"artist", "title"};
        // A single space is a valid separator and, unlike the name, is not trimmed away.
        QTest::newRow("space separator") << " " << QStringList{"Song ID", "Artist", "Title", "Track #"} << "Full"
                                         << QString() << QStringList{"song_id", "artist", "title", "track_number"};
        QTest::newRow("duplicate") << "-" << QStringList{"Artist", "Title", "Artist", "(not present - only 3 parts)"}
                                   << "Dup" << "Duplicate Field" << QStringList();
        // Breaks three rules at once, with no separator, repeated fields and no name; the one
        // warning shows that the separator is checked first.
        QTest::newRow("empty separator wins") << "" << QStringList{"Artist", "Artist", "Artist", "Artist"} << ""
                                              << "Missing Separator" << QStringList();
        QTest::newRow("blank name") << "-" << two << "   " << "Missing Name" << QStringList();
    }

    void validatesBeforeApplying()
    {
        QFETCH(QString, separator);
        QFETCH(QStringList, parts);
        QFETCH(QString, name);
        QFETCH(QString, warning);
        QFETCH(QStringList, keys);
        ImportPatternDialog dialog("/songs", {});
        Form form(&dialog);
        form.separator->setText(separator);
        form.name->setText(name);
        // Ascending order matters: choosing the third part can reset the fourth, so the fourth is
        // picked last.
        for (int i = 0; i < 4; ++i)
            form.pick(i, parts.at(i));
        ModalScript script;
        // Queued before the click, because the warning box is modal and the click does not return
        // until it is closed.
        if (!warning.isEmpty())
            script.then(pressButton(QMessageBox::Ok));
        // "&&" is how a Qt button text spells a literal ampersand.
        form.press("Apply to This && Remaining Folders");
        if (!warning.isEmpty()) {
            // The title is the text before the first '|'. value(0) gives an empty string when no
            // box appeared, so the comparison fails instead of reading past the end.
            QCOMPARE(script.boxTexts().value(0).section('|', 0, 0), warning);
            // Still the initial result: the refused form has neither accepted the dialog nor lost
            // its input.
            QCOMPARE(dialog.result(), 0);
            QCOMPARE(int(dialog.choice()), 3);
            QCOMPARE(form.separator->text(), separator);
            return;
        }
        QVERIFY(script.boxTexts().isEmpty());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.choice(), ImportPatternDialog::ApplyToRemainingFolders);
        const ImportPattern chosen = dialog.chosenPattern();
        // A pattern typed into the form has no saved id yet.
        QCOMPARE(chosen.id, -1);
        QCOMPARE(chosen.name, name.trimmed());
        QCOMPARE(chosen.delimiter, separator);
        QCOMPARE(chosen.fieldOrder, keys);
    }

    void buttonsSetTheChoice()
    {
        ImportPatternDialog apply("/songs", {});
        // The temporary Form may go at the end of the statement, as it merely points to widgets
        // the dialog owns.
        Form(&apply).press("Apply to This Folder");
        QCOMPARE(apply.choice(), ImportPatternDialog::ApplyToThisFolder);
        QCOMPARE(apply.result(), int(QDialog::Accepted));

        // Skip needs no valid form.
        ImportPatternDialog skip("/songs", {});
        Form skipForm(&skip);
        // An empty separator would be refused by the apply button, so acceptance here shows that
        // the check is bypassed.
        skipForm.separator->clear();
        skipForm.press("Skip This Folder");
        QCOMPARE(skip.choice(), ImportPatternDialog::SkipFolder);
        QCOMPARE(skip.result(), int(QDialog::Accepted));

        ImportPatternDialog cancel("/songs", {});
        Form(&cancel).press("Cancel");
        QCOMPARE(cancel.result(), int(QDialog::Rejected));
        // Cancel is told apart by the result; the choice keeps its starting value.
        QCOMPARE(int(cancel.choice()), 3);
    }
};

TUNEMILL_TEST_MAIN(TestImportPatternDialog)
#include "tst_importpatterndialog.moc"
