#include "RSAForm.h"

#include "Crypt_RSA.h"
#include "KeyFiles.h"
#include "KeyNotations.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>

namespace {

// The window's colours by their classic Windows system-colour names.
enum class SystemColour { BtnFace, BtnText, BtnHighlight, WindowText, HotLight, GrayText, Gray };

QColor ToQColor(SystemColour colour)
{
    const QPalette palette = QGuiApplication::palette();
    switch (colour) {
    case SystemColour::BtnFace:      return palette.color(QPalette::Button);
    case SystemColour::BtnText:      return palette.color(QPalette::ButtonText);
    case SystemColour::BtnHighlight: return palette.color(QPalette::Light);
    case SystemColour::WindowText:   return palette.color(QPalette::WindowText);
    case SystemColour::HotLight:     return palette.color(QPalette::Link);
    case SystemColour::GrayText:     return QColor(0x6D, 0x6D, 0x6D); // Windows' own value; the disabled-text role is too faint to read
    case SystemColour::Gray:         return QColor(0x80, 0x80, 0x80);
    }
    return {};
}

// Only the active and inactive groups: disabled controls keep the style's grey.
void SetTextColour(QWidget *widget, SystemColour colour, std::initializer_list<QPalette::ColorRole> roles)
{
    QPalette palette = widget->palette();
    const QColor c = ToQColor(colour);
    for (const auto role : roles) {
        palette.setColor(QPalette::Active, role, c);
        palette.setColor(QPalette::Inactive, role, c);
    }
    widget->setPalette(palette);
}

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

class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

QString GenerateInstruction() { return QStringLiteral("Please generate private and public keys"); }

// Paths and messages from the key files are UTF-8, with any other byte of a
// file name already written out as \xNN.
QString Shown(const std::string &text) { return QString::fromStdString(text); }
QString ShownPath(const std::string &path) { return Shown(DisplayPath(path)); }
QString Sentence(const std::string &text) { return Shown(text) + QLatin1Char('.'); }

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
    setWindowIcon(QIcon(QStringLiteral(":/icons/tarvelin.png")));
    setFixedSize(535, 157);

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

    cmbLength = Control<QComboBox>(this, "cmbLength", 8, 39, 75, 21);
    cmbLength->setEditable(true);
    cmbLength->setInsertPolicy(QComboBox::NoInsert);
    cmbLength->addItems({QStringLiteral("512 bits"), QStringLiteral("1024 bits"), QStringLiteral("2048 bits")});
    cmbLength->setCurrentIndex(1);
    SetTextColour(cmbLength, SystemColour::BtnText, {QPalette::Text, QPalette::ButtonText});

    labInstructions = Control<QLabel>(this, "labInstructions", 89, 8, 438, 49);
    labInstructions->setWordWrap(true);
    labInstructions->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    SetTextColour(labInstructions, SystemColour::HotLight, {QPalette::WindowText});

    Panel2 = Control<QFrame>(this, "Panel2", 8, 63, 519, 66);
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Label1 = AutoSizeLabel(Panel2, "Label1", QStringLiteral("Public Key"), 13, 13);
    txtPublicKey = Control<QLineEdit>(Panel2, "txtPublicKey", 74, 10, 436, 21);
    Label2 = AutoSizeLabel(Panel2, "Label2", QStringLiteral("Private Key"), 13, 39);
    txtPrivateKey = Control<SecretLineEdit>(Panel2, "txtPrivateKey", 74, 36, 436, 21);
    txtPrivateKey->setToolTip(QStringLiteral("A copied private key is cleared from the clipboard after 45 seconds"));
    Label1->setBuddy(txtPublicKey);
    Label2->setBuddy(txtPrivateKey);
    txtPublicKey->setAccessibleName(QStringLiteral("Public Key"));
    txtPrivateKey->setAccessibleName(QStringLiteral("Private Key"));
    SetTextColour(txtPublicKey, SystemColour::Gray, {QPalette::Text});
    SetTextColour(txtPrivateKey, SystemColour::Gray, {QPalette::Text});

    tabLanguage = Control<QTabBar>(this, "tabLanguage", 8, 126, 519, 23);
    tabLanguage->setShape(QTabBar::RoundedSouth);
    tabLanguage->setDrawBase(false);
    tabLanguage->setExpanding(false);
    tabLanguage->setFocusPolicy(Qt::TabFocus);
    for (const char *tab : {"C++", "Delphi", "ASCII"})
        tabLanguage->addTab(QString::fromLatin1(tab));
    tabLanguage->setCurrentIndex(0);
    tabLanguage->setStyleSheet(
        QStringLiteral("QTabBar::tab { background: %1; color: %2; border: 1px solid %4;"
                       " border-top: none; padding: 2px 10px 3px 10px; margin-right: -1px; }"
                       " QTabBar::tab:selected { background: %3; }")
            .arg(ToQColor(SystemColour::BtnFace).name(), ToQColor(SystemColour::WindowText).name(),
                 ToQColor(SystemColour::BtnHighlight).name(), ToQColor(SystemColour::Gray).name()));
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
    publicFile = "public.key";
    privateFile = "private.key";
    if (arguments.size() >= 2) {
        publicFile = arguments.at(0);
        privateFile = arguments.at(1);
    }

    LoadKeys();
    if (HasKey(publicKey3) && HasKey(privateKey3)) {
        // The private key decides; a size outside the list keeps the default.
        switch (GetKeyLength(privateKey3)) {
        case 512: cmbLength->setCurrentIndex(0); break;
        case 1024: cmbLength->setCurrentIndex(1); break;
        case 2048: cmbLength->setCurrentIndex(2); break;
        default: break;
        }
    }

    RefreshKeyView(tabLanguage->currentIndex());
}

void TForm2::LoadKeys()
{
    const KeyPairFiles pair = LoadKeyPair(publicFile, privateFile);
    publicKey3 = pair.publicKey;
    privateKey3 = pair.privateKey;
    pairState = pair.state;
    pairProblem = pair.problem.empty() ? QString() : Sentence(pair.problem);
}

void TForm2::RefreshKeyView(int notation)
{
    const bool completePair = HasKey(publicKey3) && HasKey(privateKey3);
    const bool canGenerate = !completePair && pairState != KeyPairState::Blocked;
    btnGenKeys->setEnabled(canGenerate);
    cmbLength->setEnabled(canGenerate);

    if (!completePair) {
        txtPublicKey->clear();
        txtPrivateKey->clear();
        if (pairState == KeyPairState::Blocked)
            labInstructions->setText(pairProblem);
        else if (!generationFailure.isEmpty())
            labInstructions->setText(generationFailure);
        else
            labInstructions->setText(GenerateInstruction());
        return;
    }

    const auto publicText = RenderKey(publicKey3, notation);
    const auto privateText = RenderKey(privateKey3, notation);
    if (publicText && privateText) {
        txtPublicKey->setText(QString::fromStdString(*publicText));
        txtPrivateKey->setText(QString::fromStdString(*privateText));
        // Show where the key text starts, not where it ends.
        txtPublicKey->setCursorPosition(0);
        txtPrivateKey->setCursorPosition(0);
    }
    // A pair that is not one key is never replaced either, but it is named first.
    QString text = pairState == KeyPairState::Mismatched ? pairProblem + QLatin1Char(' ') : QString();
    if (!generationFailure.isEmpty())
        text += generationFailure + QLatin1Char(' ');
    labInstructions->setText(text + QStringLiteral("You must delete the key files before generating new keys: ")
                             + ShownPath(publicFile) + QStringLiteral(", ") + ShownPath(privateFile));
}

void TForm2::tabLanguageChange(int newTab) { RefreshKeyView(newTab); }

void TForm2::closeEvent(QCloseEvent *event)
{
    // Qt hands what it still owns to a clipboard manager at exit.
    txtPrivateKey->TakeBackCopies();
    QWidget::closeEvent(event);
}

int TForm2::SelectedKeySizeIndex() const
{
    // The combo box is editable: typed text counts as the item it spells, and
    // text that is no item selects none, however the button is pressed.
    return cmbLength->findText(cmbLength->currentText(), Qt::MatchExactly);
}

bool TForm2::ConfirmReplacingPrivateKey(const std::string &privatePathShown)
{
    QMessageBox question(QMessageBox::Question, windowTitle(),
                         Shown(privatePathShown)
                             + QStringLiteral(" holds a private key without its public key. Replace it with a new pair?"),
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setDefaultButton(QMessageBox::No);
    question.setEscapeButton(QMessageBox::No);
    // The busy cursor of the generation is not for the question.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    question.setInformativeText(
        QStringLiteral("To keep it, rebuild its public key instead: tarvelin-cli public-from-private --private %1 --public %2")
            .arg(Shown(privatePathShown), ShownPath(publicFile)));
    const bool replace = question.exec() == QMessageBox::Yes;
    QApplication::restoreOverrideCursor();
    return replace;
}

void TForm2::btnGenKeysClick()
{
    // A complete pair, or a key file that must not be replaced, is never replaced.
    if (!btnGenKeys->isEnabled())
        return;
    int index = SelectedKeySizeIndex();
    if (index < 0 || index > 2)
        index = 1;

    std::string failure;
    GenerateResult result = GenerateResult::NotGenerated;
    {
        const auto confirm = [this](const std::string &privatePathShown) {
            return ConfirmReplacingPrivateKey(privatePathShown);
        };
        const BusyCursor busy;
        KeyBlob newPublic;
        KeyBlob newPrivate;
        result = GenerateKeyFiles(publicFile, privateFile, KeySizeFlags[static_cast<std::size_t>(index)], confirm,
                                  newPublic, newPrivate, &failure);
    }
    if (result == GenerateResult::Declined)
        return; // "No" changes nothing
    generationFailure = result == GenerateResult::Generated ? QString() : Sentence(failure);
    // Another program may have changed the files meanwhile: show what is there now.
    LoadKeys();
    RefreshKeyView(tabLanguage->currentIndex());
}
