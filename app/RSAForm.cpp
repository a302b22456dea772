#include "RSAForm.h"

#include "Crypt_RSA.h"
#include "KeyFiles.h"
#include "KeyNotations.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace {

// WCAG 2 relative luminance and contrast ratio.
double Luminance(const QColor &colour)
{
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

double Contrast(const QColor &a, const QColor &b)
{
    const double first = Luminance(a);
    const double second = Luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor Mix(const QColor &from, const QColor &to, double share)
{
    const QColor a = from.toRgb();
    const QColor b = to.toRgb();
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * share),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * share),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * share));
}

// `colour` as it is when it reads at `ratio` against `background`, counted to
// two decimals as contrast checkers show it (Windows' own grey on its face is
// 4.49995:1). Otherwise it is moved towards `ink`, or black or white where the
// ink falls short, until it reads half a point better: the thin strokes of an
// 11-pixel font seldom reach their full colour.
QColor Readable(const QColor &colour, const QColor &background, const QColor &ink, double ratio = 4.5)
{
    if (Contrast(colour, background) >= ratio - 0.005)
        return colour;
    const double goal = ratio + 0.5;
    QColor target = ink;
    if (Contrast(ink, background) < goal)
        target = Luminance(background) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    for (int step = 1; step <= 100; ++step) {
        const QColor mixed = Mix(colour, target, step / 100.0);
        if (Contrast(mixed, background) >= goal)
            return mixed;
    }
    return target;
}

// A palette is dark when its text is lighter than the face behind it.
bool IsDark(const QPalette &palette)
{
    return Luminance(palette.color(QPalette::WindowText)) > Luminance(palette.color(QPalette::Window));
}

// The window's colours by their classic Windows system-colour names. There
// they follow the desktop's theme, so here they are derived from the palette's
// roles, each kept readable against what it is drawn on.
enum class SystemColour { BtnFace, BtnText, BtnHighlight, WindowText, HotLight, GrayText, Gray, Error };

QColor ToQColor(SystemColour colour)
{
    const QPalette palette = QGuiApplication::palette();
    const QColor face = palette.color(QPalette::Button);
    const QColor base = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::WindowText);
    // Anti-aliasing draws light strokes on a dark face thinner than their
    // colour, so a dark palette keeps half a point in hand.
    const double ratio = IsDark(palette) ? 5.0 : 4.5;
    switch (colour) {
    case SystemColour::BtnFace: return face;
    case SystemColour::BtnText:
        return Readable(palette.color(QPalette::ButtonText), base, palette.color(QPalette::Text), ratio);
    case SystemColour::BtnHighlight: {
        // Selected tab: a shade lighter than the face. On a dark face that
        // shade is too faint to tell the tabs apart, and a mid grey leaves no
        // caption colour readable, so it is lifted well clear of the face.
        const QColor light = palette.color(QPalette::Light);
        return IsDark(palette) ? Readable(light, face, Qt::white, 4.5) : light;
    }
    case SystemColour::WindowText: return Readable(text, face, text, ratio);
    case SystemColour::HotLight: return Readable(palette.color(QPalette::Link), face, text, ratio);
    // Windows' grey (#6D6D6D on #EFEFEF) lies this far from the face to the text.
    case SystemColour::GrayText: return Readable(Mix(face, text, 0.544), face, text, ratio);
    // #808080 on white: halfway from the edit's base to its text.
    case SystemColour::Gray:
        return Readable(Mix(base, palette.color(QPalette::Text), 0.5), base, palette.color(QPalette::Text), ratio);
    // Qt has no error role: a plain red, made readable on this face.
    case SystemColour::Error: return Readable(QColor(0xC0, 0x00, 0x00), face, text, ratio);
    }
    return {};
}

// The caption of the selected tab: the window's text, or its face where the
// tab is lifted to a light grey, whichever reads better, made to read at 7:1
// so that even thin strokes stay above 4.5:1.
QColor SelectedTabText()
{
    const QColor background = ToQColor(SystemColour::BtnHighlight);
    const QColor text = ToQColor(SystemColour::WindowText);
    const QColor face = ToQColor(SystemColour::BtnFace);
    const QColor ink = Contrast(text, background) >= Contrast(face, background) ? text : face;
    return Readable(ink, background, ink, 7.0);
}

// The focused tab is the selected one: its mark is the highlight, made to
// stand out from that tab's face.
QColor FocusMark()
{
    return Readable(QGuiApplication::palette().color(QPalette::Highlight), ToQColor(SystemColour::BtnHighlight),
                    SelectedTabText(), 3.0);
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

// The design's 11-pixel font runs wider in some families (DejaVu Sans):
// narrow it, then shrink it, until `text` fits in `width`.
void FitFont(QWidget *widget, const QString &text, int width)
{
    QFont font = widget->font();
    for (int stretch = 100; stretch >= 85 && QFontMetrics(font).horizontalAdvance(text) > width; stretch -= 5)
        font.setStretch(stretch);
    while (font.pixelSize() > 9 && QFontMetrics(font).horizontalAdvance(text) > width)
        font.setPixelSize(font.pixelSize() - 1);
    widget->setFont(font);
}

// The room an editable combo box leaves for its text.
int ComboTextWidth(const QComboBox *combo)
{
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = true;
    option.frame = true;
    const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    // QLineEdit's own side margins and the cursor.
    return field.width() - 2 * 2 - 1;
}

// `text` with each of `paths` shortened in the middle, the same amount for
// all, until the word-wrapped text fits `box`. Qt elides a single line only.
QString FitPaths(const QString &text, QStringList paths, const QFontMetrics &metrics, const QSize &box)
{
    const auto fits = [&](const QString &candidate) {
        const QRect used = metrics.boundingRect(QRect(0, 0, box.width(), 1 << 20),
                                                Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, candidate);
        return used.width() <= box.width() && used.height() <= box.height();
    };
    if (fits(text))
        return text;
    paths.removeAll(QString());
    // Longest first, so a path that contains another is matched whole.
    std::sort(paths.begin(), paths.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (int width = box.width(); width > 0; width -= 6) {
        QString shortened;
        for (qsizetype at = 0; at < text.size();) {
            const auto path = std::find_if(paths.cbegin(), paths.cend(),
                                           [&](const QString &p) { return QStringView(text).sliced(at).startsWith(p); });
            if (path == paths.cend()) {
                shortened += text.at(at++);
                continue;
            }
            shortened += metrics.elidedText(*path, Qt::ElideMiddle, width);
            at += path->size();
        }
        if (fits(shortened))
            return shortened;
    }
    return text;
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

// The focused tab has a mark of its own; the style's focus frame would only
// run through the caption.
class TabStyle : public QProxyStyle {
public:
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
    // The icon lives in a static library; without this the linker drops it.
    Q_INIT_RESOURCE(tarvelin);
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Tarvelin"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/tarvelin.png")));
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
    cmbLength->addItems({QStringLiteral("512 bits"), QStringLiteral("1024 bits"), QStringLiteral("2048 bits")});
    cmbLength->setCurrentIndex(1);
    // On AT-SPI Qt names a combo box by its value, so its edit carries the name too.
    cmbLength->setAccessibleName(QStringLiteral("Key size"));
    cmbLength->lineEdit()->setAccessibleName(QStringLiteral("Key size"));
    SetTextColour(cmbLength, SystemColour::BtnText, {QPalette::Text, QPalette::ButtonText});
    FitFont(cmbLength, QStringLiteral("2048 bits"), ComboTextWidth(cmbLength));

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
            ShowInstruction(pairProblem, true); // a file that must be dealt with first
        else if (!generationFailure.isEmpty())
            ShowInstruction(generationFailure, true);
        else
            ShowInstruction(GenerateInstruction(), false);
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
    ShowInstruction(text + QStringLiteral("You must delete the key files before generating new keys: ")
                        + ShownPath(publicFile) + QStringLiteral(", ") + ShownPath(privateFile),
                    pairState == KeyPairState::Mismatched || !generationFailure.isEmpty());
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
    txtPublicKey->setToolTip(Qt::convertFromPlainText(publicWhere));
    txtPublicKey->setAccessibleDescription(publicWhere);
    txtPrivateKey->setToolTip(Qt::convertFromPlainText(privateWhere + QStringLiteral("\n\n") + PrivateCopyNote()));
    txtPrivateKey->setAccessibleDescription(privateWhere);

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
    const bool generated = result == GenerateResult::Generated;
    generationFailure = generated ? QString() : Sentence(failure);
    // Another program may have changed the files meanwhile: show what is there now.
    LoadKeys();
    // Straight to the new key: the button and the size box are about to be disabled.
    if (generated)
        txtPublicKey->setFocus(Qt::OtherFocusReason);
    RefreshKeyView(tabLanguage->currentIndex());
}
