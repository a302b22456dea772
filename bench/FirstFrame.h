#pragma once
// Ends a window benchmark at its first painted frame: once the first paint
// event of any widget has been handled (the whole repaint and the flush of
// the backing store to the display run before control returns to the event
// loop), it prints CLOCK_MONOTONIC in nanoseconds, which the parent reads on
// the same clock from just before it started the process, and quits. A
// program that paints nothing never quits; the parent's timeout says so.
// The count of paint events by then shows that the widgets were drawn.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <ctime>

class FirstFrame : public QObject {
public:
    explicit FirstFrame(QCoreApplication &app) : app_(app) { app_.installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && paints_++ == 0) {
            QTimer::singleShot(0, &app_, [this] {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                std::printf("painted %lld after %d paint events\n",
                            static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, paints_);
                std::fflush(stdout);
                app_.quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QCoreApplication &app_;
    int paints_ = 0;
};
