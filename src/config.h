#pragma once

#include <QString>
#include <nlohmann/json.hpp>

// The settings map: keys keep the order in which they were read or added.
using Config = nlohmann::ordered_json;

// Resolved against the working folder at every read and write.
extern const char* const CONFIG_PATH;

// The eleven settings with their defaults, in file order.
const Config& default_config();

// Reads settings.json. A missing file gives the defaults. A file that cannot
// be used (unreadable, a folder, a dangling link, not UTF-8, not JSON, not an
// object) gives the defaults too, and `warning` (when given) receives a
// Korean message naming the file and the reason; so does a value of the
// wrong JSON kind under a known key, which is replaced by its default in the
// same place (any number counts as a number). `warning` is left empty when
// there is nothing to tell. A leading UTF-8 byte-order mark is skipped.
// Reading never writes.
Config load_config(QString* warning = nullptr);

// The same reading for a settings file at another path; `unusable` tells
// apart a file that could not be used at all from one with a few values
// replaced.
Config load_config_file(const QString& path, QString* warning, bool* unusable);

// What was wrong with a settings file, in parts: `message` is the whole
// warning as load_config_file gives it; `file` and `reason` its line naming
// the file. All empty when there is nothing to tell.
struct ConfigProblem {
    bool unusable = false; // the file could not be used at all
    QString file;          // as the user's system writes it
    QString reason;
    QString message;
};
Config load_config_file(const QString& path, ConfigProblem* problem);

// Writes the whole map atomically. An unusable file in the way is first kept
// as settings.json.bak (or settings.json.bak.2, ... when older backups
// exist); a folder in the way is left alone and the write fails. Returns
// false and fills `error` (a Korean message naming the file and the reason)
// when the write fails; `error` is cleared on success.
bool save_config(const Config& cfg, QString* error = nullptr);

// The exact text that save_config writes: two-space layout, ASCII only,
// floats in their shortest round-trip form, no line break at the end. Lines
// end in LF here; the file gets the platform's line break.
std::string dump_config(const Config& cfg);

// Typed reads with the reader's fallback, for keys that may hold any JSON
// value. Numbers of either kind count as numbers. cfg_int truncates a
// fraction toward zero and clamps to the range of int.
int cfg_int(const Config& cfg, const char* key, int fallback);
double cfg_number(const Config& cfg, const char* key, double fallback);
bool cfg_bool(const Config& cfg, const char* key, bool fallback);
QString cfg_string(const Config& cfg, const char* key, const QString& fallback);
