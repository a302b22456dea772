#include "SecretClipboard.h"

#include "Clipboard.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>

#include <memory>
#include <optional>

namespace {

constexpr std::size_t Slot(QClipboard::Mode mode) { return mode == QClipboard::Selection ? 1 : 0; }

constexpr QClipboard::Mode SecretModes[] = {QClipboard::Clipboard, QClipboard::Selection};

} // namespace

std::chrono::milliseconds SecretClipboardLifetime()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue(window::ClipboardLifetimeVariable, &ok);
    return window::SecretLifetime(ok ? std::optional<long long>(ms) : std::nullopt);
}

SecretClipboard::SecretClipboard(std::chrono::milliseconds lifetime, QObject *parent) : QObject(parent)
{
    for (const QClipboard::Mode mode : SecretModes) {
        QTimer &expiry = placed[Slot(mode)].expiry;
        expiry.setSingleShot(true);
        expiry.setInterval(lifetime);
        connect(&expiry, &QTimer::timeout, this, [this, mode] { TakeBack(mode); });
    }
}

SecretClipboard::~SecretClipboard()
{
    // Only while the application (and with it the clipboard) still exists.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        TakeBack();
}

void SecretClipboard::Put(const QString &text, QClipboard::Mode mode)
{
    if (mode != QClipboard::Clipboard && mode != QClipboard::Selection)
        return;
    auto data = std::make_unique<QMimeData>();
    data->setText(text);
    data->setData(QString::fromLatin1(SecretHintFormat), QByteArray(SecretHintValue));
    Placed &slot = placed[Slot(mode)];
    slot.data = data.get();
    QGuiApplication::clipboard()->setMimeData(data.release(), mode);
    slot.expiry.start();
}

void SecretClipboard::TakeBack()
{
    for (const QClipboard::Mode mode : SecretModes)
        TakeBack(mode);
}

void SecretClipboard::TakeBack(QClipboard::Mode mode)
{
    Placed &slot = placed[Slot(mode)];
    slot.expiry.stop();
    // The clipboard hands back our own object only while we still own that
    // selection with it; anything copied since, here or elsewhere, is another.
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (slot.data && clipboard->mimeData(mode) == slot.data.data())
        clipboard->clear(mode);
    slot.data.clear();
}

SecretLineEdit::SecretLineEdit(QWidget *parent)
    : QLineEdit(parent), copies(new SecretClipboard(SecretClipboardLifetime(), this))
{
    connect(QGuiApplication::clipboard(), &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (watching && (mode == QClipboard::Clipboard || mode == QClipboard::Selection))
            written[Slot(mode)] = true;
    });
}

void SecretLineEdit::TakeBackCopies() { copies->TakeBack(); }

template <class Handler>
void SecretLineEdit::MarkCopies(Handler &&handler)
{
    if (watching) { // an event from a nested event loop inside another
        handler();
        return;
    }
    watching = true;
    written = {};
    // Cut and Ctrl+K take the text out of the edit as they copy it.
    const QString before = text();
    handler();
    watching = false;
    QClipboard *clipboard = QGuiApplication::clipboard();
    for (const QClipboard::Mode mode : SecretModes) {
        if (!written[Slot(mode)])
            continue;
        // What this edit wrote is part of its text; anything else came from elsewhere.
        const QString copied = clipboard->text(mode);
        if (!copied.isEmpty() && before.contains(copied))
            copies->Put(copied, mode);
    }
}

bool SecretLineEdit::event(QEvent *event)
{
    bool handled = false;
    MarkCopies([&] { handled = QLineEdit::event(event); });
    return handled;
}

void SecretLineEdit::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    // The menu's Copy and Cut run later, from the menu's own events, so they
    // are routed through MarkCopies. They are found by their connection to
    // QLineEdit's slots (by name in Qt 6.4; one by pointer is found too): the
    // actions carry no object names, and their texts are translated.
    const auto takeOver = [this](QAction *action, auto slot, const char *slotName) {
        return disconnect(action, &QAction::triggered, this, slot)
               || disconnect(action, SIGNAL(triggered()), this, slotName);
    };
    for (QAction *action : menu->actions()) {
        if (takeOver(action, &QLineEdit::copy, SLOT(copy())))
            connect(action, &QAction::triggered, this, [this] { MarkCopies([this] { copy(); }); });
        else if (takeOver(action, &QLineEdit::cut, SLOT(cut())))
            connect(action, &QAction::triggered, this, [this] { MarkCopies([this] { cut(); }); });
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
