/*
 * Tests how the request server picks the address singers are sent to, and the dialog that
 * overrides the choice. The scoring, range and name tests feed hand-built input to static
 * RequestServer functions, so their results don't depend on the machine's own network. The dialog
 * tests queue ModalScript steps before calling ServerAddressDialog::runAndApply, because that call
 * returns only once its modal windows have closed and the steps have to press the buttons from
 * inside it. What the dialog stores goes through one QSettings key, which init clears before each
 * test and data row.
 */
#include <QtTest>

#include <functional>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>

#include "core/SettingsKeys.h"
#include "requests/RequestServer.h"
#include "requests/ServerAddressDialog.h"
#include "support/LogCapture.h"
#include "support/ModalScript.h"
#include "support/TestMain.h"

using TestSupport::LogCapture;
using TestSupport::ModalScript;
using Flags = QNetworkInterface::InterfaceFlags;

// Lets a QVariant hold the struct, which is how a value travels from a column in scoring_data to
// QFETCH. The macro has to stay at global scope, with the full type visible.
Q_DECLARE_METATYPE(NetworkInterfaceInfo)

namespace {

// Being up and being running are separate flags. Running adds 20 points in the scores below, so
// rows built with upOnly lack that term.
const Flags upRunning = Flags(QNetworkInterface::IsUp | QNetworkInterface::IsRunning);
const Flags upOnly = Flags(QNetworkInterface::IsUp);

// Derives the system name by lowercasing the given name and dropping its spaces: "VirtualBox
// Host-Only Network" becomes "virtualboxhost-onlynetwork". Addresses keep the order of the list,
// which the ordering test depends on.
NetworkInterfaceInfo iface(const QString &name, QNetworkInterface::InterfaceType type, Flags flags,
                           const QStringList &addresses)
{
    NetworkInterfaceInfo info{name, name.toLower().remove(' '), flags, type, {}};
    for (const QString &address : addresses)
        info.addresses.append(QHostAddress(address));
    return info;
}

// Finds a button by its exact label and returns null when no label matches. The two label
// constants below therefore have to follow the dialog's wording to the letter.
QRadioButton *radio(QWidget *dialog, const QString &text)
{
    for (QRadioButton *button : dialog->findChildren<QRadioButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

const QString automaticText = QStringLiteral("Work it out automatically (recommended)");
const QString fixedText = QStringLiteral("Always use this address:");

// Returns a step that runs later, inside the dialog's own event loop, so the address is captured
// by value.
ModalScript::Step chooseFixed(const QString &address)
{
    return [address](QWidget *dialog) {
        // The radio button comes first because it is what enables the combo box. The text goes in
        // through the edit field, so it need not be one of the listed candidates.
        radio(dialog, fixedText)->setChecked(true);
        auto *combo = dialog->findChild<QComboBox *>();
        QVERIFY(combo->isEnabled());
        combo->setEditText(address);
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    };
}

// The counterpart of chooseFixed: picking the automatic choice has to disable the address field
// before OK is pressed.
ModalScript::Step chooseAutomatic()
{
    return [](QWidget *dialog) {
        radio(dialog, automaticText)->setChecked(true);
        QVERIFY(!dialog->findChild<QComboBox *>()->isEnabled());
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    };
}

// Records a message box's title and text, then closes it.
ModalScript::Step readBox(QString *title, QString *text)
{
    // The strings are written through pointers while runAndApply is still on the stack, so they
    // must be declared outside the step and outlive the script.
    return [title, text](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        // The cast gives null if the active modal window is something other than a message box,
        // for example the address dialog still being open.
        QVERIFY(box);
        *title = box->windowTitle();
        *text = box->text();
        // Closing the box ends its nested event loop; without this, runAndApply would stay blocked
        // on it.
        box->accept();
    };
}

// Gives an empty string both for a missing key and for a stored empty value. A test that must tell
// them apart also asks QSettings::contains.
QString storedAddress()
{
    return QSettings().value(SettingsKeys::requestServerManualAddress).toString();
}

} // namespace

class TestNetworkAddress : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before each data row too, so an address stored by one row can't decide the
    // next.
    void init() { QSettings().remove(SettingsKeys::requestServerManualAddress); }

    // The expected scores are written as sums to show their parts: 1000 for the routed address, 20
    // for running, 100 for a private address, 50 for Wi-Fi, 40 for Ethernet, and minus 300 for a
    // virtual-looking name. An empty list means the interface yields no candidate.
    void scoring_data()
    {
        QTest::addColumn<NetworkInterfaceInfo>("networkInterface");
        QTest::addColumn<QString>("routed");
        QTest::addColumn<QList<int>>("scores");
        QTest::newRow("routed Wi-Fi") << iface("Wi-Fi", QNetworkInterface::Wifi, upRunning, {"192.168.1.20"})
                                      << "192.168.1.20" << QList<int>{1000 + 20 + 100 + 50};
        // The same IPv4 address written in IPv6-mapped form must still earn the 1000 routing
        // points: 1000 + 20 + 100 + 50 = 1170.
        QTest::newRow("routed, mapped form") << iface("Wi-Fi", QNetworkInterface::Wifi, upRunning, {"192.168.1.20"})
                                             << "::ffff:192.168.1.20" << QList<int>{1170};
        QTest::newRow("VirtualBox adapter")
            << iface("VirtualBox Host-Only Network", QNetworkInterface::Ethernet, upRunning, {"192.168.56.1"})
            << "192.168.1.20" << QList<int>{20 + 100 + 40 - 300};
        QTest::newRow("hosted network") << iface("Local Area Connection", QNetworkInterface::Unknown, upOnly,
                                                 {"192.168.137.1"})
                                        << "" << QList<int>{-400 + 100};
        QTest::newRow("carrier-grade NAT") << iface("Cellular", QNetworkInterface::Unknown, upOnly, {"100.64.3.4"})
                                           << "" << QList<int>{-500};
        // "Fortune" contains "tun", so the name match works on substrings and takes 300 off: 20 +
        // 40 - 300 = -240. The address is public and earns no 100.
        QTest::newRow("tun inside a word") << iface("Fortune Lounge", QNetworkInterface::Ethernet, upRunning, {"203.0.113.5"})
                                           << "" << QList<int>{20 + 40 - 300};
        QTest::newRow("ppp") << iface("Dial-up", QNetworkInterface::Ppp, upRunning, {"10.1.2.3"}) << ""
                             << QList<int>{20 + 100 - 100};
        QTest::newRow("virtual type") << iface("eth9", QNetworkInterface::Virtual, upOnly, {"172.16.0.1"}) << ""
                                      << QList<int>{100 - 100};
        QTest::newRow("every usable address") << iface("eth0", QNetworkInterface::Ethernet, upRunning,
                                                       {"10.0.0.2", "fe80::1", "2001:db8::5", "169.254.3.3",
                                                        "127.0.0.2", "172.31.0.9"})
                                              << "" << QList<int>{160, 160};
        // Running without being up isn't enough: the interface is skipped entirely instead of
        // getting a low score.
        QTest::newRow("down") << iface("eth1", QNetworkInterface::Ethernet, Flags(QNetworkInterface::IsRunning),
                                       {"10.0.0.3"})
                              << "" << QList<int>{};
        QTest::newRow("loopback") << iface("lo", QNetworkInterface::Loopback,
                                           Flags(upRunning | QNetworkInterface::IsLoopBack), {"10.9.9.9"})
                                  << "" << QList<int>{};
    }
    void scoring()
    {
        QFETCH(NetworkInterfaceInfo, networkInterface);
        QFETCH(QString, routed);
        QFETCH(QList<int>, scores);
        // Capturing starts before the call, since the scoring logs as it goes. One log line per
        // candidate is expected, so rows with an empty list also prove that nothing was logged.
        LogCapture log;
        QList<int> got;
        // An empty routed string makes a null QHostAddress, meaning no routed address is known, so
        // no candidate can earn the 1000 points.
        for (const NetworkCandidate &candidate : RequestServer::scoreInterfaces({networkInterface}, QHostAddress(routed)))
            got.append(candidate.score);
        QCOMPARE(got, scores);
        QCOMPARE(log.count(QStringLiteral("[RequestServer] Network candidate ")), scores.size());
    }

    void candidatesAreOrderedBestFirstAndStable()
    {
        const QList<NetworkInterfaceInfo> interfaces = {
            iface("eth0", QNetworkInterface::Ethernet, upRunning, {"10.0.0.2", "10.0.0.3"}),
            iface("docker0", QNetworkInterface::Ethernet, upRunning, {"172.17.0.1"}),
            iface("wlan0", QNetworkInterface::Wifi, upRunning, {"192.168.1.20"}),
            iface("eth1", QNetworkInterface::Ethernet, upRunning, {"10.0.0.2"}),
        };
        LogCapture log;
        QStringList order;
        for (const NetworkCandidate &candidate : RequestServer::scoreInterfaces(interfaces, QHostAddress("192.168.1.20")))
            order.append(candidate.address);
        QCOMPARE(order, QStringList({"192.168.1.20", "10.0.0.2", "10.0.0.3", "10.0.0.2", "172.17.0.1"}));
        QVERIFY(log.contains(spdlog::level::info, "[RequestServer] Network candidate 172.17.0.1 on 'docker0' scored -140"));
    }

    void privateRanges_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("isPrivate");
        QTest::newRow("10/8") << "10.255.0.1" << true;
        QTest::newRow("below 172.16") << "172.15.255.255" << false;
        QTest::newRow("172.16") << "172.16.0.0" << true;
        QTest::newRow("172.31") << "172.31.255.255" << true;
        QTest::newRow("172.32") << "172.32.0.0" << false;
        QTest::newRow("192.168") << "192.168.0.1" << true;
        QTest::newRow("192.169") << "192.169.0.1" << false;
        QTest::newRow("public") << "8.8.8.8" << false;
        QTest::newRow("shared") << "100.64.0.1" << false;
    }
    void privateRanges()
    {
        QFETCH(QString, address);
        QFETCH(bool, isPrivate);
        QCOMPARE(RequestServer::isPrivateIpv4(QHostAddress(address)), isPrivate);
    }

    // Either name can mark an adapter as virtual, and letter case doesn't matter. The match is a
    // broad substring test, so a harmless word such as "Fortune" is caught as well; that costs
    // points in the scoring but doesn't remove the candidate.
    void virtualAdapterNames_data()
    {
        QTest::addColumn<QString>("humanName");
        QTest::addColumn<QString>("systemName");
        QTest::addColumn<bool>("looksVirtual");
        QTest::newRow("plain Ethernet") << "Ethernet" << "eth0" << false;
        QTest::newRow("Wi-Fi") << "Wi-Fi" << "wlan0" << false;
        QTest::newRow("system name counts") << "Local Area Connection* 2" << "tap-windows6" << true;
        QTest::newRow("upper case") << "Hyper-V Virtual Ethernet Adapter" << "x" << true;
        QTest::newRow("Wi-Fi Direct") << "Microsoft Wi-Fi Direct Virtual Adapter" << "y" << true;
        QTest::newRow("tun in a word") << "Fortune" << "z" << true;
        QTest::newRow("WireGuard") << "wg0" << "WireGuard Tunnel" << true;
        QTest::newRow("Bluetooth") << "Bluetooth Network Connection" << "bnep0" << true;
    }
    void virtualAdapterNames()
    {
        QFETCH(QString, humanName);
        QFETCH(QString, systemName);
        QFETCH(bool, looksVirtual);
        QCOMPARE(RequestServer::looksLikeVirtualAdapter(humanName, systemName), looksVirtual);
    }

    // The stored value carries spaces around it, so this checks trimming when the setting is read,
    // separately from the trimming the dialog does before storing.
    void fixedAddressIsUsedTrimmed()
    {
        QSettings().setValue(SettingsKeys::requestServerManualAddress, QStringLiteral("  192.168.1.50 "));
        LogCapture log;
        QCOMPARE(RequestServer::effectiveAddress(), QStringLiteral("192.168.1.50"));
        QVERIFY(log.contains(spdlog::level::info, "[RequestServer] Using KJ-set address 192.168.1.50"));
    }

    void dialogRefusesAnythingButIpv4_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("host name") << QStringLiteral("localhost");
        QTest::newRow("IPv6") << QStringLiteral("::1");
        QTest::newRow("IPv6 with scope") << QStringLiteral("fe80::1%eth0");
        QTest::newRow("markup") << QStringLiteral("<b>10.0.0.1</b>");
        QTest::newRow("too many parts") << QStringLiteral("10.0.0.1.5");
    }
    void dialogRefusesAnythingButIpv4()
    {
        QFETCH(QString, typed);
        // A valid address is stored first, so the final check can tell a refusal that leaves the
        // setting alone from one that overwrites or clears it.
        QSettings().setValue(SettingsKeys::requestServerManualAddress, QStringLiteral("10.0.0.9"));
        QString title;
        QString text;
        ModalScript script;
        script.then(chooseFixed(typed)).then(readBox(&title, &text));
        // False means nothing was changed, although OK was pressed. The script being done proves
        // that both the dialog and the error box appeared.
        QVERIFY(!ServerAddressDialog::runAndApply(nullptr));
        QVERIFY(script.done());
        QCOMPARE(title, QStringLiteral("That Doesn't Look Like an Address"));
        // The typed text is quoted back unchanged, so the markup row expects its tags to appear as
        // plain characters in the message string.
        QCOMPARE(text, QStringLiteral("\"%1\" isn't a valid address.\n\nIt should look like 192.168.1.50 - four numbers "
                                      "separated by dots.")
                           .arg(typed));
        QCOMPARE(storedAddress(), QStringLiteral("10.0.0.9"));
    }

    void dialogStoresAFixedAddressTrimmed()
    {
        QString title;
        QString text;
        ModalScript script;
        script.then(chooseFixed(QStringLiteral("  192.168.1.50 "))).then(readBox(&title, &text));
        // True tells the caller that the setting changed. The confirmation shows the trimmed
        // address, the same one that was stored.
        QVERIFY(ServerAddressDialog::runAndApply(nullptr));
        QCOMPARE(storedAddress(), QStringLiteral("192.168.1.50"));
        QCOMPARE(title, QStringLiteral("Server Address"));
        QCOMPARE(text, QStringLiteral("Singers will now be sent to: 192.168.1.50\n\nThe QR code on the singer screen "
                                      "has been updated to match."));

        // The same address again changes nothing and says nothing.
        ModalScript same;
        same.then(chooseFixed(QStringLiteral("192.168.1.50")));
        QVERIFY(!ServerAddressDialog::runAndApply(nullptr));
        QVERIFY(same.done());
    }

    void dialogShowsTheStoredChoice()
    {
        QSettings().setValue(SettingsKeys::requestServerManualAddress, QStringLiteral("10.0.0.9"));
        // The dialog is built but not run, so its starting state can be inspected without a
        // script.
        ServerAddressDialog dialog(nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Set Server Address"));
        QVERIFY(radio(&dialog, fixedText)->isChecked());
        auto *combo = dialog.findChild<QComboBox *>();
        QVERIFY(combo->isEnabled() && combo->isEditable());
        QCOMPARE(combo->currentText(), QStringLiteral("10.0.0.9"));
        // The list depends on the machine's network, so its length is compared with a fresh query.
        // It also shows that the stored address fills the edit field without becoming an extra
        // list entry.
        QCOMPARE(combo->count(), RequestServer::candidateAddresses().size());
        radio(&dialog, automaticText)->setChecked(true);
        QVERIFY(!combo->isEnabled());
    }

    void dialogBackToAutomatic()
    {
        // Automatic when automatic is stored: nothing to do, nothing shown.
        ModalScript unchanged;
        unchanged.then(chooseAutomatic());
        QVERIFY(!ServerAddressDialog::runAndApply(nullptr));
        QVERIFY(unchanged.done());

        QSettings().setValue(SettingsKeys::requestServerManualAddress, QStringLiteral("10.0.0.9"));
        QString title;
        QString text;
        ModalScript script;
        script.then(chooseAutomatic()).then(readBox(&title, &text));
        QVERIFY(ServerAddressDialog::runAndApply(nullptr));
        // Going back to automatic keeps the key and stores an empty value. storedAddress can't
        // show this by itself, since a removed key would also read as empty.
        QVERIFY(QSettings().contains(SettingsKeys::requestServerManualAddress));
        QCOMPARE(storedAddress(), QString());
        // Detection runs on the real machine and may find nothing, in which case the message has a
        // fixed wording in place of an address.
        const QString detected = RequestServer::localNetworkAddress();
        QCOMPARE(text, QStringLiteral("Back to working the address out automatically.\n\nSingers will be sent to: %1")
                           .arg(detected.isEmpty() ? QStringLiteral("(none detected)") : detected));

        // Cancel must discard a valid edit: the call returns false and the automatic choice stored
        // just before stays in place.
        ModalScript cancel;
        cancel.then([](QWidget *dialog) {
            radio(dialog, fixedText)->setChecked(true);
            dialog->findChild<QComboBox *>()->setEditText(QStringLiteral("10.0.0.1"));
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
        });
        QVERIFY(!ServerAddressDialog::runAndApply(nullptr));
        QCOMPARE(storedAddress(), QString());
    }
};

// The .moc file included after this holds the meta-object code of the test class. A Q_OBJECT class
// defined in a .cpp file needs it there to link.
TUNEMILL_TEST_MAIN(TestNetworkAddress)
#include "tst_networkaddress.moc"
