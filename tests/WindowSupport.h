#pragma once

#include "RSAForm.h"
#include "TestSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

// What the user sees of the key window.
struct WindowView {
    bool generateEnabled;
    bool sizeEnabled;
    std::string sizeText;
    std::string publicText;
    std::string privateText;
    std::string instructions;      // the whole sentence, as screen readers and the tooltip have it
    std::string shownInstructions; // as drawn, its paths shortened when they do not fit
    std::string warning;           // the note on a weak pair, as screen readers have it; empty when hidden

    // The warning, then the instruction: all the window says.
    std::string Said() const { return warning.empty() ? instructions : warning + ' ' + instructions; }
};

inline WindowView ViewOf(const TForm2 &form)
{
    return {form.btnGenKeys->isEnabled(),
            form.cmbLength->isEnabled(),
            form.cmbLength->currentText().toStdString(),
            form.txtPublicKey->text().toStdString(),
            form.txtPrivateKey->text().toStdString(),
            form.labInstructions->accessibleName().toStdString(),
            form.labInstructions->text().toStdString(),
            form.labWarning->isVisibleTo(&form) ? form.labWarning->accessibleName().toStdString() : std::string()};
}

inline void ClickTab(TForm2 &form, int tab)
{
    QTest::mouseClick(form.tabLanguage, Qt::LeftButton, {}, form.tabLanguage->tabRect(tab).center());
}

inline const std::string GenerateInstruction = "Please generate private and public keys";

inline std::string DeleteInstruction(const std::string &publicPath, const std::string &privatePath)
{
    return "You must delete the key files before generating new keys: " + publicPath + ", " + privatePath;
}

// The warning the window shows over the instruction beside a sound pair of a
// weak size: the sentence tarvelin-cli generate warns with. Nothing at 2048 bits and more.
inline std::string WeakPairNote(int bits)
{
    if (bits == 512)
        return "Warning: 512-bit RSA can be factored in hours; use 2048 bits or more for anything that matters.";
    if (bits == 1024)
        return "Warning: 1024 bits is below today's minimum of 2048 bits for new keys (NIST SP 800-131A).";
    return "";
}

// What the window says beside a sound pair of `bits` bits (WindowView::Said).
inline std::string PairInstruction(int bits, const std::string &publicPath, const std::string &privatePath)
{
    const std::string note = WeakPairNote(bits);
    return (note.empty() ? note : note + ' ') + DeleteInstruction(publicPath, privatePath);
}

// A tooltip as the user reads it.
inline std::string PlainToolTip(const QWidget *widget)
{
    return QTextDocumentFragment::fromHtml(widget->toolTip()).toPlainText().toStdString();
}

// The room the instruction's drawn text takes, word-wrapped in its label's width.
inline QRect InstructionUsed(const TForm2 &form)
{
    const QLabel *label = form.labInstructions;
    return label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 1000),
                                             Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, label->text());
}

inline void ExpectNoPairState(const TForm2 &form, const std::string &instructions = GenerateInstruction)
{
    const WindowView view = ViewOf(form);
    EXPECT_TRUE(view.generateEnabled);
    EXPECT_TRUE(view.sizeEnabled);
    EXPECT_EQ(view.publicText, "");
    EXPECT_EQ(view.privateText, "");
    EXPECT_EQ(view.instructions, instructions);
}

// A window opened in a fresh current directory.
class KeyWindowTest : public testing::Test {
protected:
    std::unique_ptr<TForm2> Open(const std::vector<std::string> &arguments = {})
    {
        auto form = std::make_unique<TForm2>(arguments);
        form->show();
        return form;
    }
    void Write(const std::string &name, const keys::KeyBlob &bytes) { testing_support::WriteBytes(dir / name, bytes); }
    keys::KeyBlob Read(const std::string &name) { return testing_support::ReadBytes(dir / name); }

    testing_support::TempDir dir;
    testing_support::InDirectory cwd{dir.path()};
};

// Answers the next modal question with `button` and keeps its text.
inline void AnswerNextQuestion(QMessageBox::StandardButton button, QString &text)
{
    QTimer::singleShot(0, [button, &text] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        text = box->text();
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        box->button(button)->click();
    });
}
