#pragma once

// How a long piece of work tells its caller how far it got, and how the
// caller stops it. Both hooks are optional and called on the working
// thread.

#include <QString>

#include <functional>

struct Progress {
    // After each page or crop: `done` of `total`.
    std::function<void(int done, int total)> step;
    // Before each page or crop; true stops the work there, and what was
    // complete stays.
    std::function<bool()> stop_requested;

    void report(int done, int total) const
    {
        if (step)
            step(done, total);
    }
    bool stopped() const { return stop_requested && stop_requested(); }
};

// What went wrong with one file, page or crop: `subject` names it (empty
// when the reason says it all), `reason` tells why.
struct Failure {
    QString subject;
    QString reason;

    QString line() const { return subject.isEmpty() ? reason : subject + QStringLiteral(": ") + reason; }
};
