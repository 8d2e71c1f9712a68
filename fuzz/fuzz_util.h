#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

// The libraries under test are Debian's, built without coverage hooks, so
// libFuzzer would see nothing of what happens inside them. Outcomes that
// they report (error texts, decoded sizes) are fed back as extra features
// instead, so inputs that reach a new error path are kept.
__attribute__((section("__libfuzzer_extra_counters"))) static uint8_t outcome_counters[4096];

inline void note_outcome(const std::string& outcome)
{
    uint8_t& c = outcome_counters[std::hash<std::string>{}(outcome) % sizeof outcome_counters];
    if (c < 255)
        ++c;
}

// A broken property ends the run like a crash, so libFuzzer keeps the input.
#define FUZZ_CHECK(cond, ...)                                                   \
    do {                                                                        \
        if (!(cond)) {                                                          \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__,      \
                         __LINE__, #cond);                                      \
            std::fprintf(stderr, "  " __VA_ARGS__);                             \
            std::fprintf(stderr, "\n");                                         \
            std::abort();                                                       \
        }                                                                       \
    } while (0)

inline void write_bytes(const QString& path, const uint8_t* data, size_t size)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write %s",
               qPrintable(path));
    FUZZ_CHECK(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size),
               "short write to %s", qPrintable(path));
}

inline QByteArray read_bytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Removes every entry of `dir`, hidden ones included, so no input sees what
// the one before left behind.
inline void empty_dir(const QString& dir)
{
    QDir d(dir);
    const auto entries = d.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                         | QDir::NoDotAndDotDot);
    for (const QFileInfo& e : entries) {
        if (e.isDir() && !e.isSymLink())
            QDir(e.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(e.absoluteFilePath());
    }
}

// Entry names of `dir`, sorted, hidden ones included.
inline QStringList dir_entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
}
