#pragma once
// Shared helpers of the test programs.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QObject>
#include <QTimerEvent>
#include <QWidget>

// Answers the next modal message box by pressing the button whose shown
// text is `answer` (text buttons such as "예" as well as standard ones, whose
// text is Qt's own, e.g. "OK", "Cancel"). An answer of "<Escape>" rejects the
// box as the Escape key does, "<Close>" closes its window. Records the box's
// title and text. Keeps looking until it has answered once.
class BoxAnswerer : public QObject {
public:
    explicit BoxAnswerer(QString answer, QObject* parent = nullptr)
        : QObject(parent), answer(std::move(answer))
    {
        timer_id = startTimer(10);
    }

    QString answer;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList button_texts;
    bool answered = false;

protected:
    void timerEvent(QTimerEvent*) override
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        QAbstractButton* target = nullptr;
        button_texts.clear();
        for (QAbstractButton* b : box->buttons()) {
            button_texts << b->text();
            if (b->text() == answer)
                target = b;
        }
        if (!target && answer != "<Escape>" && answer != "<Close>")
            return;
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        answered = true;
        killTimer(timer_id);
        if (answer == "<Escape>")
            box->reject();
        else if (answer == "<Close>")
            box->close();
        else
            target->click();
    }

private:
    int timer_id = 0;
};

// Rejects or accepts the next modal dialog that is not a message box, after
// letting `act` work on it first.
template <typename Act>
class DialogDriver : public QObject {
public:
    explicit DialogDriver(Act act, QObject* parent = nullptr)
        : QObject(parent), act(std::move(act))
    {
        timer_id = startTimer(10);
    }
    bool done = false;

protected:
    void timerEvent(QTimerEvent*) override
    {
        auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dlg || qobject_cast<QMessageBox*>(dlg) || !dlg->isVisible())
            return;
        killTimer(timer_id);
        done = true;
        act(dlg);
    }

private:
    Act act;
    int timer_id = 0;
};
