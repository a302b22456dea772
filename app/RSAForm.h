#pragma once

#include "KeyWindow.h"
#include "SecretClipboard.h"

#include <QWidget>

#include <string>
#include <vector>

class QComboBox;
class QFileSystemWatcher;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabBar;

// The key window.
class TForm2 : public QWidget {
    Q_OBJECT

public:
    // `arguments` are the command-line arguments after the program name, as
    // bytes; with two or more, the first two are the public and private key paths.
    explicit TForm2(const std::vector<std::string> &arguments, QWidget *parent = nullptr);

    void RefreshKeyView(int notation);
    void tabLanguageChange(int newTab);
    void btnGenKeysClick();
    // Sets the instruction, marked as a failure or not, with where the key
    // files are in its tooltip and the edits'; a failure is raised as an alert.
    void ShowInstruction(const QString &text, bool failure);
    // Reads the key files again and draws what changed, as at start-up; what
    // the folders' notifications call, once for a burst of them.
    void ReloadKeyFiles();

    QPushButton *btnGenKeys = nullptr;
    QComboBox *cmbLength = nullptr;
    QLabel *labInstructions = nullptr;
    // The note on a weak pair's size, over the instruction; hidden without one.
    QLabel *labWarning = nullptr;
    QFrame *Panel2 = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *txtPublicKey = nullptr;
    QLabel *Label2 = nullptr;
    SecretLineEdit *txtPrivateKey = nullptr;
    QTabBar *tabLanguage = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void CreateControls();
    void FormCreate();
    bool ConfirmReplacing(const window::Question &question);
    // The size box's item its text names and its size, or none.
    window::SizeChoice SelectedKeySize() const;
    // The size box as start-up sets it from the pair.
    void ShowInitialSize();
    // The warning's line, and the instruction in the room it leaves.
    void ShowWarning(const QString &text);
    // Watches the key files' folders, and the files that exist, for changes by other programs.
    void WatchKeyFiles();
    void KeyFilesChanged();

    // The pair, its paths and what the window says of them.
    window::KeyWindow core;
    QFileSystemWatcher *keyFilesWatcher = nullptr;
    bool reloadScheduled = false;
    // A generation, with any question it asks, owns the core: a change seen
    // meanwhile is read after it.
    bool generating = false;
    bool reloadAfterGenerating = false;
};
