#include "RSAForm.h"

#include "Contrast.h"
#include "IconPixels.h"
#include "Layout.h"
#include "TextFitting.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProxyStyle>
#include <QPushButton>
#include <QTabBar>
#include <QTextDocument>
#include <QTimer>

#include <functional>
#include <limits>
#include <utility>

namespace {

QRect ToQRect(const window::Rect &rect) { return {rect.left, rect.top, rect.width, rect.height}; }

template <class Widget>
Widget *Control(QWidget *parent, const char *name, const window::Rect &place)
{
    auto *widget = new Widget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(ToQRect(place));
    return widget;
}

QLabel *AutoSizeLabel(QWidget *parent, const char *name, const QString &text, const window::Point &place)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->move(place.left, place.top);
    label->adjustSize();
    return label;
}

// The focused tab has a mark of its own; the style's focus frame would only
// run through the caption.
class TabStyle : public QProxyStyle {
public:
    // On the application's own style, made by name: a proxy left to find a
    // base style itself would search the style plugins for the desktop's.
    TabStyle() : QProxyStyle(QApplication::style()->name()) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (element == PE_FrameFocusRect && qobject_cast<const QTabBar *>(widget))
            return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

// The core's texts are UTF-8, with any odd byte of a file name already written out as \xNN.
QString Shown(const std::string &text) { return QString::fromStdString(text); }

QString Lines(const std::vector<std::string> &lines, QChar separator)
{
    QStringList list;
    for (const std::string &line : lines)
        list << Shown(line);
    return list.join(separator);
}

} // namespace

TForm2::TForm2(const std::vector<std::string> &arguments, QWidget *parent) : QWidget(parent), core(arguments)
{
    CreateControls();
    FormCreate();
}

void TForm2::CreateControls()
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QString::fromLatin1(window::Caption));
    // From pixels: a PNG would load Qt's image plugins at every start.
    const QImage icon(reinterpret_cast<const uchar *>(IconPixels), IconWidth, IconHeight, QImage::Format_ARGB32);
    setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    setFixedSize(window::layout::ClientWidth, window::layout::ClientHeight);
    // A fixed-size window has nothing to maximise; Wayland compositors and
    // client-side decorations go by the flags, not by the size limits.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    QFont font;
    // Tahoma is rarely installed off Windows; these come closest to its metrics.
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(window::layout::FontPixels);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ToQColor(SystemColour::BtnFace));
    setPalette(palette);
    setAutoFillBackground(true);
    SetTextColour(this, SystemColour::GrayText, {QPalette::WindowText});

    btnGenKeys = Control<QPushButton>(this, "btnGenKeys", window::layout::GenKeys);
    btnGenKeys->setText(QString::fromLatin1(window::GenerateButton));
    // Enter and Return press the focused button, as Space does.
    btnGenKeys->setAutoDefault(true);

    cmbLength = Control<QComboBox>(this, "cmbLength", window::layout::Length);
    cmbLength->setEditable(true);
    cmbLength->setInsertPolicy(QComboBox::NoInsert);
    for (const std::string &item : window::SizeItems())
        cmbLength->addItem(Shown(item));
    cmbLength->setCurrentIndex(window::DefaultSizeIndex);
    // On AT-SPI Qt names a combo box by its value, so its edit carries the name too.
    cmbLength->setAccessibleName(QString::fromLatin1(window::SizeBoxName));
    cmbLength->lineEdit()->setAccessibleName(QString::fromLatin1(window::SizeBoxName));
    cmbLength->setToolTip(Qt::convertFromPlainText(Lines(window::SizeNote(), QLatin1Char('\n'))));
    cmbLength->setAccessibleDescription(Lines(window::SizeNote(), QLatin1Char(' ')));
    cmbLength->lineEdit()->setAccessibleDescription(cmbLength->accessibleDescription());
    SetTextColour(cmbLength, SystemColour::BtnText, {QPalette::Text, QPalette::ButtonText});
    FitFont(cmbLength, Shown(window::SizeItems().back()), ComboTextWidth(cmbLength)); // the widest item

    labInstructions = Control<QLabel>(this, "labInstructions", window::layout::Instructions);
    labInstructions->setWordWrap(true);
    labInstructions->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Paths are shown as they are, never read as markup.
    labInstructions->setTextFormat(Qt::PlainText);
    SetTextColour(labInstructions, SystemColour::HotLight, {QPalette::WindowText});
    labWarning = Control<QLabel>(this, "labWarning", window::layout::PlaceNotes(window::layout::Instructions, 0).warning);
    labWarning->setWordWrap(true);
    labWarning->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    labWarning->setTextFormat(Qt::PlainText);
    SetTextColour(labWarning, SystemColour::Warning, {QPalette::WindowText});
    labWarning->hide();

    Panel2 = Control<QFrame>(this, "Panel2", window::layout::Panel);
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Label1 = AutoSizeLabel(Panel2, "Label1", QString::fromLatin1(window::PublicKeyLabel), window::layout::Label1);
    txtPublicKey = Control<QLineEdit>(Panel2, "txtPublicKey", window::layout::PublicKey);
    Label2 = AutoSizeLabel(Panel2, "Label2", QString::fromLatin1(window::PrivateKeyLabel), window::layout::Label2);
    for (QLabel *label : {Label1, Label2}) {
        FitFont(label, label->text(), window::layout::LabelWidth);
        label->adjustSize();
    }
    txtPrivateKey = Control<SecretLineEdit>(Panel2, "txtPrivateKey", window::layout::PrivateKey);
    txtPrivateKey->setToolTip(Shown(window::PrivateCopyNote()));
    Label1->setBuddy(txtPublicKey);
    Label2->setBuddy(txtPrivateKey);
    txtPublicKey->setAccessibleName(QString::fromLatin1(window::PublicKeyLabel));
    txtPrivateKey->setAccessibleName(QString::fromLatin1(window::PrivateKeyLabel));
    SetTextColour(txtPublicKey, SystemColour::Gray, {QPalette::Text});
    SetTextColour(txtPrivateKey, SystemColour::Gray, {QPalette::Text});
    // QLineEdit cuts its text at 32767 characters by default; the private key
    // of a 16384-bit pair runs to about 33,000 in C++ and Delphi.
    for (QLineEdit *edit : {txtPublicKey, static_cast<QLineEdit *>(txtPrivateKey)})
        edit->setMaxLength(std::numeric_limits<int>::max());

    tabLanguage = Control<QTabBar>(this, "tabLanguage", window::layout::Tabs);
    tabLanguage->setShape(QTabBar::RoundedSouth);
    tabLanguage->setDrawBase(false);
    tabLanguage->setExpanding(false);
    tabLanguage->setFocusPolicy(Qt::TabFocus);
    for (const char *tab : window::NotationTabs)
        tabLanguage->addTab(QString::fromLatin1(tab));
    tabLanguage->setCurrentIndex(0);
    // Owned by the window and made after the tab strip, so it outlives it.
    auto *tabStyle = new TabStyle;
    tabStyle->setParent(this);
    tabLanguage->setStyle(tabStyle);
    // The focused tab gets a 2-pixel mark in place of its 1-pixel border and
    // padding, so the captions do not move.
    tabLanguage->setStyleSheet(
        QStringLiteral("QTabBar::tab { background: %1; color: %2; border: 1px solid %4;"
                       " border-top: none; padding: 2px 10px 3px 10px; margin-right: -1px; }"
                       " QTabBar::tab:selected { background: %3; color: %5; }"
                       " QTabBar::tab:focus { border: 2px solid %6; border-top: 2px solid %6;"
                       " padding: 0px 9px 2px 9px; }")
            .arg(ToQColor(SystemColour::BtnFace).name(), ToQColor(SystemColour::WindowText).name(),
                 ToQColor(SystemColour::BtnHighlight).name(), ToQColor(SystemColour::Gray).name(),
                 SelectedTabText().name(), FocusMark().name()));
    // The tab strip hangs from the bottom edge of the key panel.
    tabLanguage->raise();

    setTabOrder(btnGenKeys, cmbLength);
    setTabOrder(cmbLength, txtPublicKey);
    setTabOrder(txtPublicKey, txtPrivateKey);
    setTabOrder(txtPrivateKey, tabLanguage);

    connect(btnGenKeys, &QPushButton::clicked, this, &TForm2::btnGenKeysClick);
    connect(tabLanguage, &QTabBar::currentChanged, this, &TForm2::tabLanguageChange);

    keyFilesWatcher = new QFileSystemWatcher(this);
    connect(keyFilesWatcher, &QFileSystemWatcher::directoryChanged, this, &TForm2::KeyFilesChanged);
    connect(keyFilesWatcher, &QFileSystemWatcher::fileChanged, this, &TForm2::KeyFilesChanged);
}

void TForm2::FormCreate()
{
    ShowInitialSize();
    RefreshKeyView(tabLanguage->currentIndex());
    WatchKeyFiles();
}

void TForm2::ShowInitialSize()
{
    const window::SizeShown size = core.InitialSize();
    cmbLength->setCurrentIndex(size.index);
    cmbLength->setFont(font());
    if (size.index < 0)
        cmbLength->setEditText(Shown(size.text));
    // The widest of the items, or the stored size named as it is.
    FitFont(cmbLength, size.index < 0 ? cmbLength->currentText() : Shown(window::SizeItems().back()),
            ComboTextWidth(cmbLength));
}

void TForm2::WatchKeyFiles()
{
    // The folders tell of files made, removed and renamed; a file itself of
    // changes in place. Both are watched again after each change: a watch
    // ends with what it watched.
    QStringList paths;
    for (const std::string &path : {core.PublicFile(), core.PrivateFile()}) {
        const QFileInfo file(QFile::decodeName(QByteArray::fromStdString(path)));
        const QFileInfo folder(file.absolutePath());
        if (folder.isDir())
            paths << folder.absoluteFilePath();
        // Only a regular file: a device such as /dev/null changes at every write anyone makes.
        if (file.isFile())
            paths << file.absoluteFilePath();
    }
    paths.removeDuplicates();
    const QStringList watched = keyFilesWatcher->files() + keyFilesWatcher->directories();
    for (const QString &path : std::as_const(paths))
        if (!watched.contains(path))
            keyFilesWatcher->addPath(path);
}

void TForm2::KeyFilesChanged()
{
    // One reading for a burst: a pair is two files and their temporaries.
    if (reloadScheduled)
        return;
    reloadScheduled = true;
    QTimer::singleShot(0, this, &TForm2::ReloadKeyFiles);
}

void TForm2::ReloadKeyFiles()
{
    reloadScheduled = false;
    if (generating) {
        reloadAfterGenerating = true;
        return;
    }
    WatchKeyFiles();
    const bool pairShown = core.ShowsPair();
    if (!core.Reload())
        return;
    // The size box is disabled while a pair shows: setting it as start-up
    // does then takes no choice of the user's.
    if (pairShown || core.ShowsPair())
        ShowInitialSize();
    RefreshKeyView(tabLanguage->currentIndex());
}

void TForm2::RefreshKeyView(int notation)
{
    const window::KeyView view = core.View(notation);
    btnGenKeys->setEnabled(view.canGenerate);
    cmbLength->setEnabled(view.canGenerate);
    if (view.publicText && view.privateText) {
        txtPublicKey->setText(Shown(*view.publicText));
        txtPrivateKey->setText(Shown(*view.privateText));
        // Show where the key text starts, not where it ends.
        txtPublicKey->setCursorPosition(0);
        txtPrivateKey->setCursorPosition(0);
    }
    ShowWarning(Shown(view.warning));
    ShowInstruction(Shown(view.instruction), view.failure);
}

void TForm2::ShowWarning(const QString &text)
{
    const bool appears = !text.isEmpty() && labWarning->text() != text && isVisible();
    labWarning->setText(text);
    labWarning->setVisible(!text.isEmpty());
    // Screen readers read it as it is drawn, "Warning: ..." first.
    labWarning->setAccessibleName(text);
    int used = 0;
    if (!text.isEmpty()) {
        // One line where the font allows, as the size box's items are fitted.
        labWarning->setFont(font());
        FitFont(labWarning, text, labWarning->width());
        used = labWarning->fontMetrics()
                   .boundingRect(QRect(0, 0, labWarning->width(), 1000), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text)
                   .height();
    }
    const window::layout::Notes notes = window::layout::PlaceNotes(window::layout::Instructions, used);
    labWarning->setGeometry(ToQRect(notes.warning));
    labInstructions->setGeometry(ToQRect(notes.instruction));
    if (appears) {
        QAccessibleEvent alert(labWarning, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
}

void TForm2::ShowInstruction(const QString &text, bool failure)
{
    const window::KeyView view = core.Describe(text.toStdString(), failure);
    const QString where = Shown(view.where);

    QFont font = labInstructions->font();
    font.setBold(failure);
    labInstructions->setFont(font);
    SetTextColour(labInstructions, failure ? SystemColour::Error : SystemColour::HotLight, {QPalette::WindowText});
    QStringList paths;
    for (const std::string &path : view.shownPaths)
        paths << Shown(path);
    labInstructions->setText(FitPaths(text, paths, labInstructions->fontMetrics(), labInstructions->size()));
    labInstructions->setToolTip(Qt::convertFromPlainText(text + QStringLiteral("\n\n") + where));
    // Screen readers get the whole sentence, also when the paths are shortened.
    labInstructions->setAccessibleName(text);
    labInstructions->setAccessibleDescription(where);
    const QString publicDescription = Shown(view.publicDescription);
    const QString privateDescription = Shown(view.privateDescription);
    txtPublicKey->setToolTip(Qt::convertFromPlainText(publicDescription));
    txtPublicKey->setAccessibleDescription(publicDescription);
    txtPrivateKey->setToolTip(
        Qt::convertFromPlainText(privateDescription + QStringLiteral("\n\n") + Shown(window::PrivateCopyNote())));
    txtPrivateKey->setAccessibleDescription(privateDescription);

    if (failure) {
        QAccessibleEvent alert(labInstructions, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
}

void TForm2::tabLanguageChange(int newTab) { RefreshKeyView(newTab); }

void TForm2::closeEvent(QCloseEvent *event)
{
    // Qt hands what it still owns to a clipboard manager at exit.
    txtPrivateKey->TakeBackCopies();
    // No key text outlives the window in its edits (Qt frees them unwiped).
    txtPublicKey->clear();
    txtPrivateKey->clear();
    QWidget::closeEvent(event);
}

window::SizeChoice TForm2::SelectedKeySize() const
{
    return window::ChosenSize(cmbLength->currentText().simplified().toStdString(), cmbLength->currentIndex(),
                               cmbLength->lineEdit()->isModified());
}

bool TForm2::ConfirmReplacing(const window::Question &question)
{
    QMessageBox confirm(QMessageBox::Question, windowTitle(), Shown(question.text), QMessageBox::Yes | QMessageBox::No, this);
    confirm.setDefaultButton(QMessageBox::No);
    confirm.setEscapeButton(QMessageBox::No);
    confirm.setInformativeText(Shown(question.informative));
    // The busy cursor of the generation is not for the question.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    const bool replace = confirm.exec() == QMessageBox::Yes;
    QApplication::restoreOverrideCursor();
    return replace;
}

void TForm2::btnGenKeysClick()
{
    if (!btnGenKeys->isEnabled())
        return;
    const window::SizeChoice size = SelectedKeySize();
    // The box names the size being made as its item does.
    if (size.item >= 0)
        cmbLength->setCurrentIndex(size.item);
    const auto ask = [this](const window::Question &question) { return ConfirmReplacing(question); };
    const auto busy = [](const std::function<void()> &work) {
        const BusyCursor cursor;
        work();
    };
    generating = true;
    const window::GenerateOutcome outcome = core.Generate(size.bits, ask, busy);
    generating = false;
    // "No" changes nothing
    if (outcome != window::GenerateOutcome::Declined && outcome != window::GenerateOutcome::NotAvailable) {
        // Straight to the new key: the button and the size box are about to be disabled.
        if (outcome == window::GenerateOutcome::Generated)
            txtPublicKey->setFocus(Qt::OtherFocusReason);
        RefreshKeyView(tabLanguage->currentIndex());
    }
    // What another program did meanwhile; the window's own files read back as shown.
    if (std::exchange(reloadAfterGenerating, false))
        ReloadKeyFiles();
}
