#pragma once

#include "KeyBlob.h"

#include <QStringList>
#include <QWidget>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabBar;

// The key window.
class TForm2 : public QWidget {
    Q_OBJECT

public:
    // `arguments` are the command-line arguments after the program name; with
    // two or more, the first two are the public and private key paths.
    explicit TForm2(const QStringList &arguments, QWidget *parent = nullptr);

    void RefreshKeyView(int notation);
    void tabLanguageChange(int newTab);
    void btnGenKeysClick();
    // Sets the instruction, marked as a failure or not, with where the key
    // files are in its tooltip and the edits'; a failure is raised as an alert.
    void ShowInstruction(const QString &text, bool failure);

    QPushButton *btnGenKeys = nullptr;
    QComboBox *cmbLength = nullptr;
    QLabel *labInstructions = nullptr;
    QFrame *Panel2 = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *txtPublicKey = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *txtPrivateKey = nullptr;
    QTabBar *tabLanguage = nullptr;

private:
    void CreateControls();
    void FormCreate(const QStringList &arguments);
    int SelectedKeySizeIndex() const;

    QString publicFile;
    QString privateFile;
    KeyBlob privateKey3;
    KeyBlob publicKey3;
    // A key file that exists but cannot be read: generation stays off so it is never overwritten.
    QString unreadableKeyFile;
    // Why the last "Gen Keys" failed, shown until a generation succeeds.
    QString generationFailure;
};
