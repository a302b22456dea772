#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// A question that no test answers would hang the suite: one still open at the
// next look, three seconds on, fails the running test and is answered No.
void WatchForUnansweredQuestions(QObject &parent)
{
    auto *watch = new QTimer(&parent);
    QObject::connect(watch, &QTimer::timeout, watch, [watch] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        const auto id = reinterpret_cast<quintptr>(box);
        if (!box || watch->property("box").value<quintptr>() != id) {
            watch->setProperty("box", QVariant::fromValue(id));
            return;
        }
        ADD_FAILURE() << "an unexpected question: " << box->text().toStdString();
        box->done(QMessageBox::No);
    });
    watch->start(3000);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    WatchForUnansweredQuestions(app);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
