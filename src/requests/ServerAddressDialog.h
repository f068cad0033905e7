#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QRadioButton;

// Lets the KJ choose between the automatically detected request-page address and a fixed one.
class ServerAddressDialog : public QDialog {
    Q_OBJECT

public:
    explicit ServerAddressDialog(QWidget *parent = nullptr);

    // Shows the dialog modally and stores the choice; true when the stored address changed.
    // A fixed address that is not IPv4 is refused with a warning and nothing is stored.
    static bool runAndApply(QWidget *parent);

private slots:
    void onModeChanged();

private:
    QRadioButton *automaticButton = nullptr;
    QRadioButton *fixedButton = nullptr;
    QComboBox *addressCombo = nullptr;
    QLabel *detectedLabel = nullptr;
};
