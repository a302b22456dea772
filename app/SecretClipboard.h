#pragma once

#include <QClipboard>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include <array>
#include <chrono>

class QMimeData;

// The MIME type and value by which KDE's Klipper, CopyQ and GNOME's clipboard
// extensions recognise a secret and keep it out of their history.
inline constexpr char SecretHintFormat[] = "x-kde-passwordManagerHint";
inline constexpr char SecretHintValue[] = "secret";

// How long a copied secret stays: window::SecretLifetime of the environment's
// TARVELIN_CLIPBOARD_CLEAR_MS, read as Qt reads a number.
std::chrono::milliseconds SecretClipboardLifetime();

// Puts text on the clipboard or the X11 primary selection marked as a secret,
// and takes it back after a while or when told to, but only where it is still
// there: whatever replaced it in the meantime is left alone.
class SecretClipboard : public QObject {
    Q_OBJECT

public:
    explicit SecretClipboard(std::chrono::milliseconds lifetime, QObject *parent = nullptr);
    ~SecretClipboard() override;
    SecretClipboard(const SecretClipboard &) = delete;
    SecretClipboard &operator=(const SecretClipboard &) = delete;

    void Put(const QString &text, QClipboard::Mode mode);
    void TakeBack();

private:
    void TakeBack(QClipboard::Mode mode);

    struct Placed {
        QPointer<QMimeData> data; // the clipboard owns it; null once it has replaced it
        QTimer expiry;
    };
    std::array<Placed, 2> placed; // indexed by QClipboard::Clipboard and QClipboard::Selection
};

// A line edit holding a secret. QLineEdit writes the clipboard and the primary
// selection from inside its own handlers (Ctrl+C, Ctrl+X, Ctrl+K, any key or
// mouse release that leaves text selected) with no hook to change what it
// writes, so this lets it write and, before control returns to the event loop
// where another program could read it, replaces the plain text with the same
// text marked as a secret.
class SecretLineEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit SecretLineEdit(QWidget *parent = nullptr);

    // Clears the copies of this edit's text that are still on the clipboard and the selection.
    void TakeBackCopies();

protected:
    bool event(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    template <class Handler>
    void MarkCopies(Handler &&handler);

    // Before `copies`: creating it, a child, already sends this edit an event.
    bool watching = false;
    std::array<bool, 2> written{};
    SecretClipboard *copies;
};
