#include "RSAForm.h"

#include "Contrast.h"
#include "Crypt_RSA.h"
#include "KeySizes.h"
#include "DisplayPath.h"
#include "IconPixels.h"
#include "KeyFiles.h"
#include "KeyNotations.h"
#include "TextFitting.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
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

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>

using namespace keys;
using base::DisplayPath;

namespace {

template <class Widget>
Widget *Control(QWidget *parent, const char *name, int left, int top, int width, int height)
{
    auto *widget = new Widget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QLabel *AutoSizeLabel(QWidget *parent, const char *name, const QString &text, int left, int top)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->move(left, top);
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

QString PrivateCopyNote() { return QStringLiteral("A copied private key is cleared from the clipboard after 45 seconds"); }

QString GenerateInstruction() { return QStringLiteral("Please generate private and public keys"); }

QString SizeItem(unsigned bits) { return QStringLiteral("%1 bits").arg(bits); }

QString SizeRefusal()
{
    // "512-, 1024- and 2048-bit keys"
    QStringList sizes;
    for (const unsigned bits : WindowKeySizes())
        sizes << QString::number(bits);
    const QString last = sizes.takeLast();
    return QStringLiteral("The window makes %1- and %2-bit keys; for other sizes use tarvelin-cli generate --bits N.")
        .arg(sizes.join(QStringLiteral("-, ")), last);
}

// The command line warns at each weak size as it makes them; the window says
// it where the size is chosen. Two lines, so the tooltip stays narrow.
QStringList SizeNote()
{
    std::vector<unsigned> cliOnly;
    for (const unsigned bits : keys::CliKeySizes) {
        const auto offered = WindowKeySizes();
        if (std::find(offered.begin(), offered.end(), bits) == offered.end())
            cliOnly.push_back(bits);
    }
    return {QString::fromStdString(keys::BelowMinimum(WindowKeySizes())) + QLatin1Char('.'),
            QStringLiteral("For %1 bits use tarvelin-cli generate --bits N.")
                .arg(QString::fromStdString(keys::SizeList(cliOnly)))};
}

// Paths and messages from the key files are UTF-8, with any other byte of a
// file name already written out as \xNN.
QString Shown(const std::string &text) { return QString::fromStdString(text); }
QString ShownPath(const std::string &path) { return Shown(DisplayPath(path)); }
QString Sentence(const std::string &text) { return Shown(text) + QLatin1Char('.'); }

// Where a key file is, for the tooltips: the current directory is the one the
// desktop started us in, which the bare names do not tell.
QString AbsoluteShownPath(const std::string &path)
{
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    return ShownPath(absolute.empty() ? path : absolute.string());
}

} // namespace

TForm2::TForm2(const std::vector<std::string> &arguments, QWidget *parent) : QWidget(parent)
{
    CreateControls();
    FormCreate(arguments);
}

void TForm2::CreateControls()
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Tarvelin"));
    // From pixels: a PNG would load Qt's image plugins at every start.
    const QImage icon(reinterpret_cast<const uchar *>(IconPixels), IconWidth, IconHeight, QImage::Format_ARGB32);
    setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    setFixedSize(535, 157);
    // A fixed-size window has nothing to maximise; Wayland compositors and
    // client-side decorations go by the flags, not by the size limits.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    QFont font;
    // Tahoma is rarely installed off Windows; these come closest to its metrics.
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ToQColor(SystemColour::BtnFace));
    setPalette(palette);
    setAutoFillBackground(true);
    SetTextColour(this, SystemColour::GrayText, {QPalette::WindowText});

    btnGenKeys = Control<QPushButton>(this, "btnGenKeys", 8, 8, 75, 25);
    btnGenKeys->setText(QStringLiteral("Gen Keys"));
    // Enter and Return press the focused button, as Space does.
    btnGenKeys->setAutoDefault(true);

    cmbLength = Control<QComboBox>(this, "cmbLength", 8, 39, 75, 21);
    cmbLength->setEditable(true);
    cmbLength->setInsertPolicy(QComboBox::NoInsert);
    for (const unsigned bits : WindowKeySizes())
        cmbLength->addItem(SizeItem(bits));
    cmbLength->setCurrentIndex(1);
    // On AT-SPI Qt names a combo box by its value, so its edit carries the name too.
    cmbLength->setAccessibleName(QStringLiteral("Key size"));
    cmbLength->lineEdit()->setAccessibleName(QStringLiteral("Key size"));
    cmbLength->setToolTip(Qt::convertFromPlainText(SizeNote().join(QLatin1Char('\n'))));
    cmbLength->setAccessibleDescription(SizeNote().join(QLatin1Char(' ')));
    cmbLength->lineEdit()->setAccessibleDescription(cmbLength->accessibleDescription());
    SetTextColour(cmbLength, SystemColour::BtnText, {QPalette::Text, QPalette::ButtonText});
    FitFont(cmbLength, SizeItem(WindowKeySizes().back()), ComboTextWidth(cmbLength)); // the widest item

    labInstructions = Control<QLabel>(this, "labInstructions", 89, 8, 438, 49);
    labInstructions->setWordWrap(true);
    labInstructions->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Paths are shown as they are, never read as markup.
    labInstructions->setTextFormat(Qt::PlainText);
    SetTextColour(labInstructions, SystemColour::HotLight, {QPalette::WindowText});

    Panel2 = Control<QFrame>(this, "Panel2", 8, 63, 519, 66);
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Label1 = AutoSizeLabel(Panel2, "Label1", QStringLiteral("Public Key"), 13, 13);
    txtPublicKey = Control<QLineEdit>(Panel2, "txtPublicKey", 74, 10, 436, 21);
    Label2 = AutoSizeLabel(Panel2, "Label2", QStringLiteral("Private Key"), 13, 39);
    // Both labels end before the edits at 74, whatever the font.
    for (QLabel *label : {Label1, Label2}) {
        FitFont(label, label->text(), 74 - 13 - 1);
        label->adjustSize();
    }
    txtPrivateKey = Control<SecretLineEdit>(Panel2, "txtPrivateKey", 74, 36, 436, 21);
    txtPrivateKey->setToolTip(PrivateCopyNote());
    Label1->setBuddy(txtPublicKey);
    Label2->setBuddy(txtPrivateKey);
    txtPublicKey->setAccessibleName(QStringLiteral("Public Key"));
    txtPrivateKey->setAccessibleName(QStringLiteral("Private Key"));
    SetTextColour(txtPublicKey, SystemColour::Gray, {QPalette::Text});
    SetTextColour(txtPrivateKey, SystemColour::Gray, {QPalette::Text});
    // QLineEdit cuts its text at 32767 characters by default; the private key
    // of a 16384-bit pair runs to about 33,000 in C++ and Delphi.
    for (QLineEdit *edit : {txtPublicKey, static_cast<QLineEdit *>(txtPrivateKey)})
        edit->setMaxLength(std::numeric_limits<int>::max());

    tabLanguage = Control<QTabBar>(this, "tabLanguage", 8, 126, 519, 23);
    tabLanguage->setShape(QTabBar::RoundedSouth);
    tabLanguage->setDrawBase(false);
    tabLanguage->setExpanding(false);
    tabLanguage->setFocusPolicy(Qt::TabFocus);
    for (const char *tab : {"C++", "Delphi", "ASCII"})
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
}

void TForm2::FormCreate(const std::vector<std::string> &arguments)
{
    publicFile = pair::DefaultPublicKeyFile;
    privateFile = pair::DefaultPrivateKeyFile;
    if (arguments.size() >= 2) {
        publicFile = arguments.at(0);
        privateFile = arguments.at(1);
    }

    LoadKeys();
    if (pair::HasKey(publicKey3) && pair::HasKey(privateKey3)) {
        // The private key decides; a size outside the list is named as it is,
        // one the provider cannot read keeps the default.
        const int bits = GetKeyLength(privateKey3);
        const auto offered = WindowKeySizes();
        const auto item = std::find(offered.begin(), offered.end(), static_cast<unsigned>(bits));
        if (item != offered.end()) {
            cmbLength->setCurrentIndex(static_cast<int>(item - offered.begin()));
        } else if (bits > 0) {
            cmbLength->setCurrentIndex(-1);
            cmbLength->setEditText(SizeItem(static_cast<unsigned>(bits)));
            FitFont(cmbLength, cmbLength->currentText(), ComboTextWidth(cmbLength));
        }
    }

    RefreshKeyView(tabLanguage->currentIndex());
}

void TForm2::LoadKeys() { TakePair(pair::LoadKeyPair(publicFile, privateFile)); }

void TForm2::TakePair(pair::KeyPairFiles pair)
{
    publicKey3 = std::move(pair.publicKey);
    privateKey3 = std::move(pair.privateKey);
    pairState = pair.state;
    pairProblem = pair.problem.empty() ? QString() : Sentence(pair.problem);

    // Read once here, not at each tab change: a large key takes a while to import.
    const auto inspect = [](const KeyBlob &blob) { return pair::HasKey(blob) ? InspectKeyBlob(blob) : std::nullopt; };
    const auto fingerprint = [](const std::optional<KeyBlobInfo> &info) {
        return info ? QStringLiteral("SHA-256 ") + Shown(info->fingerprint) : QString();
    };
    const auto publicInfo = inspect(publicKey3);
    const auto privateInfo = inspect(privateKey3);
    publicFingerprint = fingerprint(publicInfo);
    privateFingerprint = fingerprint(privateInfo);
    const auto weak = pairState == pair::KeyPairState::CompletePair && privateInfo && privateInfo->bits > 0
                          ? WeakKeyWarning(static_cast<unsigned>(privateInfo->bits))
                          : std::nullopt;
    weakPairNote = weak ? Sentence(*weak) : QString();
}

void TForm2::RefreshKeyView(int notation)
{
    const bool completePair = pair::HasKey(publicKey3) && pair::HasKey(privateKey3);
    const bool canGenerate = !completePair && pairState != pair::KeyPairState::Blocked;
    btnGenKeys->setEnabled(canGenerate);
    cmbLength->setEnabled(canGenerate);

    if (!completePair) {
        txtPublicKey->clear();
        txtPrivateKey->clear();
        if (pairState == pair::KeyPairState::Blocked)
            ShowInstruction(pairProblem, true); // a file that must be dealt with first
        else if (!generationFailure.isEmpty())
            ShowInstruction(generationFailure, true);
        else
            ShowInstruction(GenerateInstruction(), false);
        return;
    }

    const auto publicText = notation::RenderKey(publicKey3, notation);
    const auto privateText = notation::RenderKey(privateKey3, notation);
    if (publicText && privateText) {
        txtPublicKey->setText(QString::fromStdString(*publicText));
        txtPrivateKey->setText(QString::fromStdString(*privateText));
        // Show where the key text starts, not where it ends.
        txtPublicKey->setCursorPosition(0);
        txtPrivateKey->setCursorPosition(0);
    }
    // A pair that is not one key, or holds a damaged key, is never replaced
    // either, but what is wrong is named first.
    const bool unusable = pairState == pair::KeyPairState::Mismatched || pairState == pair::KeyPairState::Damaged;
    QString text = unusable ? pairProblem + QLatin1Char(' ') : QString();
    // A failure already names the files and what to do: the note on a weak
    // size would leave its paths no room in the label.
    if (!generationFailure.isEmpty())
        text += generationFailure + QLatin1Char(' ');
    else if (!weakPairNote.isEmpty())
        text += weakPairNote + QLatin1Char(' ');
    ShowInstruction(text + QStringLiteral("You must delete the key files before generating new keys: ")
                        + ShownPath(publicFile) + QStringLiteral(", ") + ShownPath(privateFile),
                    unusable || !generationFailure.isEmpty());
}

void TForm2::ShowInstruction(const QString &text, bool failure)
{
    const QString publicWhere = QStringLiteral("Public key file: ") + AbsoluteShownPath(publicFile);
    const QString privateWhere = QStringLiteral("Private key file: ") + AbsoluteShownPath(privateFile);
    const QString where = publicWhere + QLatin1Char('\n') + privateWhere;

    QFont font = labInstructions->font();
    font.setBold(failure);
    labInstructions->setFont(font);
    SetTextColour(labInstructions, failure ? SystemColour::Error : SystemColour::HotLight, {QPalette::WindowText});
    labInstructions->setText(
        FitPaths(text, {ShownPath(publicFile), ShownPath(privateFile)}, labInstructions->fontMetrics(), labInstructions->size()));
    labInstructions->setToolTip(Qt::convertFromPlainText(text + QStringLiteral("\n\n") + where));
    // Screen readers get the whole sentence, also when the paths are shortened.
    labInstructions->setAccessibleName(text);
    labInstructions->setAccessibleDescription(where);
    // An edit names its key's fingerprint only while it shows that key.
    const bool showsPair = pair::HasKey(publicKey3) && pair::HasKey(privateKey3);
    const auto described = [showsPair](const QString &where, const QString &fingerprint) {
        return showsPair && !fingerprint.isEmpty() ? where + QLatin1Char('\n') + fingerprint : where;
    };
    const QString publicDescription = described(publicWhere, publicFingerprint);
    const QString privateDescription = described(privateWhere, privateFingerprint);
    txtPublicKey->setToolTip(Qt::convertFromPlainText(publicDescription));
    txtPublicKey->setAccessibleDescription(publicDescription);
    txtPrivateKey->setToolTip(Qt::convertFromPlainText(privateDescription + QStringLiteral("\n\n") + PrivateCopyNote()));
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

int TForm2::SelectedKeySizeIndex() const
{
    // The combo box is editable: typed text counts as the item it names, in
    // any case and spacing, with or without " bits"; text that names no item
    // selects none. Only a box with no item chosen and nothing typed keeps the default.
    const QString typed = cmbLength->currentText().simplified();
    if (typed.isEmpty() && cmbLength->currentIndex() < 0 && !cmbLength->lineEdit()->isModified())
        return 1;
    for (int index = 0; index < cmbLength->count(); ++index) {
        const QString item = cmbLength->itemText(index);
        if (typed.compare(item, Qt::CaseInsensitive) == 0 || typed == item.section(QLatin1Char(' '), 0, 0))
            return index;
    }
    return -1;
}

bool TForm2::ConfirmReplacing(const pair::WriteDecision &question)
{
    QMessageBox confirm(QMessageBox::Question, windowTitle(),
                        Shown(question.reason) + QStringLiteral(". Replace it with a new pair?"),
                        QMessageBox::Yes | QMessageBox::No, this);
    confirm.setDefaultButton(QMessageBox::No);
    confirm.setEscapeButton(QMessageBox::No);
    // The busy cursor of the generation is not for the question.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    if (question.lonePrivateKey)
        confirm.setInformativeText(
            QStringLiteral("To keep it, rebuild its public key instead: tarvelin-cli public-from-private --private %1 --public %2")
                .arg(ShownPath(question.path), ShownPath(publicFile)));
    else
        confirm.setInformativeText(QStringLiteral("Its content is lost if you replace it; move it away to keep it."));
    const bool replace = confirm.exec() == QMessageBox::Yes;
    QApplication::restoreOverrideCursor();
    return replace;
}

void TForm2::btnGenKeysClick()
{
    // A complete pair, or a key file that must not be replaced, is never replaced.
    if (!btnGenKeys->isEnabled())
        return;
    const int index = SelectedKeySizeIndex();
    if (index < 0) {
        // Nothing is made in a size the user did not ask for.
        generationFailure = SizeRefusal();
        RefreshKeyView(tabLanguage->currentIndex());
        return;
    }
    // The box names the size being made as its item does.
    cmbLength->setCurrentIndex(index);

    pair::StoreResult stored;
    {
        const auto confirm = [this](const pair::WriteDecision &question) { return ConfirmReplacing(question); };
        const BusyCursor busy;
        const unsigned bits = KeyBitsFromFlagWord(KeySizeFlags[static_cast<std::size_t>(index)]);
        stored = pair::GenerateKeyFiles(publicFile, privateFile, bits, confirm);
    }
    if (stored.result == pair::GenerateResult::Declined)
        return; // "No" changes nothing
    const bool generated = stored.Written();
    generationFailure = generated ? QString() : Sentence(stored.reason);
    // What the write left, or what it found under its lock: another program
    // may have changed the files since the window read them.
    TakePair(std::move(stored.pair));
    // Straight to the new key: the button and the size box are about to be disabled.
    if (generated)
        txtPublicKey->setFocus(Qt::OtherFocusReason);
    RefreshKeyView(tabLanguage->currentIndex());
}
